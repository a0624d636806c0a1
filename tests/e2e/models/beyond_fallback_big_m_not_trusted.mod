// Expected: OPTIMIZATION_STATUS_12
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float x;
dvar float+ z;
dvar boolean b;
maximize x - b;
subject to {
  x <= 2 * z;
  z <= 1500000;
  b == (x >= 5);
}
