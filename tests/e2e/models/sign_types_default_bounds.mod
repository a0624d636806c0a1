// Expected: OPTIMAL -6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int+ x;
dvar float+ y;
dvar boolean b[1..3];
minimize x + y - 3 - sum(i in 1..3) b[i];
subject to {
}
