// Expected: OPTIMAL 500000.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float+ x;
dvar float+ y;
maximize y - x;
subject to {
  y <= 2500000;
  y >= 10 => x >= 2000000;
}
