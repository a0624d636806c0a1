// Expected: UNBOUNDED
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float x;
dvar float+ y;
minimize x + y;
subject to {
  x <= 4;
}
