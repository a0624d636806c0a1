// Expected: OPTIMAL 3.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
int n = 2;
range R = -n..n;
dvar float+ x[R];
maximize sum(i in R) i * x[i];
subject to {
  forall(i in R) x[i] <= 1;
}
