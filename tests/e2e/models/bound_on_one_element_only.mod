// Expected: OPTIMAL 16.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..2;
dvar int x[I];
dvar int z;
maximize x[2] + z;
subject to {
  x[1] <= 5;
  forall(i in I) x[i] >= 0;
  x[2] <= 9;
  forall(i in 1..3 : i > 5) z <= 1;
  z <= 7;
  z >= 0;
}
