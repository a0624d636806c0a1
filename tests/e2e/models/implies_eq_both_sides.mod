// Expected: OPTIMAL 17.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
dvar int x;
dvar int y;
maximize 5 * x + y;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  x == 2 => y == 7;
  x <= 2;
}
