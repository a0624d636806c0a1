// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x[1..3];
dvar boolean y;
maximize sum(i in 1..3) x[i] - 4 * y;
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= 4;
  x[1] + x[2] >= 7 => y == 1;
  x[3] > 2 => x[1] < 3;
  (x[2] >= 4) == (x[3] <= 1);
}
