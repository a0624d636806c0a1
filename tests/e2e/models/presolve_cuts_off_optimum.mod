// Expected: OPTIMAL -14.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x[1..3];
dvar boolean b[1..2];
minimize -2 * x[1] - x[2] - 3 * b[1] - 2 * b[2] + 4 * (x[1] + x[3] > -1 * x[2]) - 4 * (x[2] + x[1] >= 0);
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= 3;
  sum(i in 1..3) (x[i] >= 3) == 2 => b[1] > 4;
}
