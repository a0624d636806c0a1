// Knapsack: the most valuable choice of items within the capacity.
int n = ...;
range Items = 1..n;
int Value[Items] = ...;
int Weight[Items] = ...;
int Capacity = ...;

dvar boolean Take[Items];

maximize sum(i in Items) Value[i] * Take[i];

subject to {
  capacity: sum(i in Items) Weight[i] * Take[i] <= Capacity;
}
