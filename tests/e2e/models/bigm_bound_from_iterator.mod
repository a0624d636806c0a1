// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x[1..3];
dvar float w;
dvar boolean b[1..3];
maximize sum(i in 1..3) (x[i] + 2 * b[i]) - w;
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] + w <= 2 * i;
  w >= 0;
  forall(i in 1..3) b[i] == (x[i] + w < i);
}
