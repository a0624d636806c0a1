// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{int} K = ...;
int c[K] = ...;
dvar int x[K];
maximize sum(k in K) c[k] * x[k];
subject to {
  forall(k in K) x[k] >= 0;
  forall(k in K) x[k] <= 1;
  sum(k in K) x[k] <= 1;
}
