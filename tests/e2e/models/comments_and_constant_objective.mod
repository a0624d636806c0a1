// Expected: OPTIMAL 0.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

// a feasibility model written with a constant objective
/* block
   comment */
dvar int x;   // trailing
minimize 0;
subject to {
  x >= 2;   /* inline */ x <= 2;
}
