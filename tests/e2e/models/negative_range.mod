// Expected: OPTIMAL 3.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range R = -2..2;
dvar int x[R];
maximize sum(i in R) i * x[i];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= 1;
  sum(i in R) x[i] >= 3;
}
