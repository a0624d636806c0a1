// Expected: OPTIMAL 2999990.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float+ x;
dvar float+ y;
dvar boolean b;
maximize x - 10 * b;
subject to {
  x + y <= 3000000;
  b == (x >= 5);
}
