// Expected: OPTIMAL 14.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Conflict { int a; int b; }
range I = 1..5;
int value[I] = ...;
int weight[I] = ...;
{Conflict} Conflicts = ...;
dvar boolean take[I];
maximize sum(i in I) value[i] * take[i];
subject to {
  sum(i in I) weight[i] * take[i] <= 9;
  forall(c in Conflicts) take[c.a] + take[c.b] <= 1;
  sum(i in I) (take[i] >= 1) >= 2;
}
