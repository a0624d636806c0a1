// Knapsack with an old-style constraint name, a solution set computed
// after the solve and a post-processing block that prints it.
tuple Chosen { string item; }
{string} items = {"a", "b", "c", "d", "e"};
int value[items] = [10, 13, 7, 8, 4];
int weight[items] = [5, 6, 3, 4, 2];
int capacity = 10;

dvar boolean take[items];

constraint fits;

maximize sum(i in items) value[i] * take[i];

subject to {
  fits = sum(i in items) weight[i] * take[i] <= capacity;
}

{Chosen} solution = {<j> | j in items: take[j] == 1};
int used = sum(i in items) weight[i] * take[i];

execute DISPLAY {
  writeln("Chosen items: ", solution);
  for (var s in solution) writeln('  ', s.item, ' (value ', value[s.item], ')');
  writeln("Weight used: ", used, " of ", capacity);
}
