// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
maximize x + y;
subject to {
  x >= 0; x <= 5; y >= 0; y <= 5;
  (x >= 3) != true;
  (y <= 3) == 0;
  (x + y >= 4) == 1;
}
