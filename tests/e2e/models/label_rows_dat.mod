// Expected: OPTIMAL 10.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} S = ...;
range K = 1..2;
int gain[S][K] = ...;
dvar boolean y[S][K];
maximize sum(s in S, k in K) gain[s][k] * y[s][k];
subject to {
  forall(s in S) one: sum(k in K) y[s][k] <= 1;
  forall(k in K) sum(s in S) y[s][k] <= 1;
}
