// Expected: OPTIMAL 13.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

float p[0..2] = [5, 6, 7];
dvar int x[0..2];
maximize sum(i in 0..2) p[i] * x[i];
subject to {
  forall(i in 0..2) x[i] >= 0;
  sum(i in 0..2) x[i] <= 2;
  x[2] <= 1;
}
