// Expected: OPTIMAL 2.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
maximize x;
subject to {
  x >= 0; x <= 2;
  y == 1;
  x + 0.5 * y != 2;
}
