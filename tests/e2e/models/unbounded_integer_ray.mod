// Expected: UNBOUNDED
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
maximize x;
subject to {
  x - 2 * y == 0;
  y >= 0;
}
