// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
maximize -(x - 2 * y) + x / 2;
subject to {
  x >= 0; x <= 6; y >= 0; y <= 3;
  -x + y >= -4;
  x - y >= 1;
}
