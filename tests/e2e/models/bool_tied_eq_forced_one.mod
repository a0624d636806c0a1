// Expected: OPTIMAL -2.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar boolean b;
minimize 10 * b - x;
subject to {
  x >= 0; x <= 3;
  b == (x == 3);
}
