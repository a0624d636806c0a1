// Expected: OPTIMAL 33.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
dvar int x;
dvar int y;
maximize 3 * y + x;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  y >= 6 => x == 3;
}
