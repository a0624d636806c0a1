// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar boolean b;
maximize 4 * b + x;
subject to {
  x >= 0; x <= 6;
  b == ((x >= 3) == false);
}
