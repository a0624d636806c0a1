// Expected: OPTIMAL 3.5
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float x;
maximize x;
subject to {
  x >= 3;
  x <= 3.5;
  x != 3;
}
