// Expected: OPTIMAL 57.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
dvar boolean p;
dvar boolean q;
maximize 10 * p + 10 * q - x + y;
subject to {
  x >= -30;
  x <= -1;
  y == 7;
  p == (x <= -25);
  q == (y >= 7);
}
