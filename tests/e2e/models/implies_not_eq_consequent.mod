// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
dvar int x;
dvar int y;
maximize 2 * x + y;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  y >= 1 => !(x == 2);
  x <= 2;
}
