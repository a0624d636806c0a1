// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
minimize 2 * x - 3 * y + 10;
subject to {
  x >= 0; y >= 0; x <= 4; y <= 4;
  x + y >= 3;
  y - x <= 1;
}
