// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} S = ...;
dvar int x[S];
dvar boolean b;
maximize sum(s in S) x[s] - 4 * b;
subject to {
  forall(s in S) x[s] >= 0;
  forall(s in S) x[s] <= 3;
  x["north"] >= 2 => b == 1;
  b == 0 => x["south"] <= 1;
  x["east"] != x["south"];
}
