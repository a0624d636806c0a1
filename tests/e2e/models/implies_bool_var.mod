// Expected: OPTIMAL 13.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
dvar int x;
dvar int y;
dvar boolean b;
maximize 3 * x + y;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  b == 1 => x + y <= 4;
  b == 0 => x <= 1;
}
