// Expected: OPTIMAL 16.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range R = 0..3;
dvar int x[R];
maximize sum(i in R) (i + 1) * x[i];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= 2;
  sum(i in R) x[i] <= 5;
  x[0] + x[3] <= 2;
}
