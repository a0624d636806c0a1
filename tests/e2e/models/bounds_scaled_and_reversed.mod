// Expected: OPTIMAL 41.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
dvar int z;
dvar boolean p;
dvar boolean q;
dvar boolean r;
maximize x + y - z - 3 * p - 3 * q - 3 * r;
subject to {
  2 * x <= 40;
  x >= 0;
  30 >= y;
  y - 5 >= -5;
  -z >= -20;
  z >= 0;
  p == (x >= 12);
  q == (y >= 7);
  r == (z <= 9);
}
