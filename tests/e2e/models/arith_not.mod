// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
dvar int x;
dvar int y;
dvar boolean b;
maximize x + y;
subject to {
  x >= 0; x <= 6; y >= 0; y <= 6;
  y <= 3 * !(x >= 3);
}
