// Expected: INFEASIBLE
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar float x;
dvar float y;
maximize x;
subject to {
  y >= 1;
  y <= 0;
}
