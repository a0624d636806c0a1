// Expected: OPTIMAL 3.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
dvar boolean b;
maximize 2 * b + x - y;
subject to {
  x >= 0; x <= 4; y >= 0; y <= 4;
  b == (x <= y);
  x + y == 5;
}
