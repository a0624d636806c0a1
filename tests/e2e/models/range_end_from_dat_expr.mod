// Expected: OPTIMAL 10.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int n = ...;
range R = 1..n-1;
dvar int x[R];
maximize sum(i in R) x[i];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= i;
  sum(i in R) x[i] <= 2 * n;
}
