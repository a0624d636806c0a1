// Expected: OPTIMAL 31.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{int} K = {2, 5, 7};
float c[K] = [3, 1, 2];
dvar int x[K];
maximize sum(k in K) (c[k] + k) * x[k];
subject to {
  forall(k in K) x[k] >= 0;
  forall(k in K) x[k] <= 2;
  sum(k in K : k > 2) x[k] <= 3;
  x[2] + x[7] <= 3;
}
