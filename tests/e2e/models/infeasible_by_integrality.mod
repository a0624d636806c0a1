// Expected: INFEASIBLE
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
maximize x;
subject to {
  2 * x == 1;
}
