// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
dvar int x;
dvar int y;
dvar boolean b;
maximize x + y + 2 * b;
subject to {
  x >= 0; x <= 6; y >= 0; y <= 6;
  (x >= 2 && (y >= 4 || b == 1)) => x + y <= 6;
}
