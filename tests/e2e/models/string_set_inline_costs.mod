// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} S = {"a", "b", "c"};
float cost[S] = [2, 3, 1];
dvar int x[S];
minimize sum(s in S) cost[s] * x[s];
subject to {
  forall(s in S) x[s] >= 0;
  forall(s in S) x[s] <= 3;
  sum(s in S) x[s] >= 4;
  x["c"] <= 2;
}
