// Expected: OPTIMAL 2.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
dvar boolean y[I];
dvar boolean z;
maximize sum(i in I) y[i] - 3 * z + 2 * z;
subject to {
  z == 0 => sum(i in I) y[i] <= 2;
  z == 1 => sum(i in I) (y[i] >= 1) <= 3;
}
