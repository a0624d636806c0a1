// Expected: OPTIMAL -12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int U = 3;
int K = 2;
dvar int x[1..3];
dvar float y;
maximize -3 * x[2] - 3 * x[3] + 4 * (2 * y != U - K);
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= U;
  y == x[1] + 0.5;
  (x[2] + x[3] < 4) + x[1] <= 0;
  sum(i in 1..3) (x[i] <= 2) > 2;
}
