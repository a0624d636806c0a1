// Expected: OPTIMAL 0.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
maximize x - y;
subject to {
  x < 3;
  y > 1;
  3 >= y;
  x + y == 4 + 0 * x;
}
