// Expected: OPTIMAL 14.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
dvar int x;
dvar int y;
maximize y + 2 * x;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  x == 3 => y <= 5;
  x <= 3;
}
