// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
maximize 2 * x + y;
subject to {
  x >= 0; y >= 0; x <= 3; y <= 3;
  x != y;
  x != 3;
  x + y != 5;
}
