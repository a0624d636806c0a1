// Expected: OPTIMAL 10.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float+ x;
dvar float+ y;
dvar boolean open;
maximize 2 * x + 3 * y - 5 * open;
subject to {
  x <= 4;
  y <= 3;
  open == 0 => y <= 0;
  x + y <= 6;
}
