// Expected: OPTIMAL 12.5
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float x;
dvar boolean b;
maximize 10 * b + x;
subject to {
  x >= 0; x <= 5;
  b == (x == 2.5);
}
