// Expected: OPTIMAL 11.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} S = ...;
float price[S] = ...;
dvar int x[S];
maximize sum(s in S) price[s] * x[s];
subject to {
  forall(s in S) x[s] >= 0;
  forall(s in S) x[s] <= 2;
  sum(s in S) x[s] <= 3;
}
