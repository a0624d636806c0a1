// Expected: OPTIMAL 2.05
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

float c[1..3] = ...;
float lim = ...;
dvar int x[1..3];
maximize sum(i in 1..3) c[i] * x[i];
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= 3;
  sum(i in 1..3) c[i] * x[i] <= lim;
}
