// Expected: OPTIMAL 11.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float+ x;
dvar float+ y;
maximize 3 * x + 2 * y;
subject to {
  x + y <= 4;
  x + 3 * y <= 6;
  x <= 3;
}
