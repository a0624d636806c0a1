// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int n = 2;
range R = 0-n..n*2-1;
dvar int x[R];
maximize sum(r in R) r * x[r];
subject to {
  forall(r in R) x[r] >= 0;
  forall(r in R) x[r] <= 1;
  x[-2] + x[3] >= 1;
}
