// Expected: UNBOUNDED
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float x;
dvar boolean b;
maximize x - b;
subject to {
  x != 5;
}
