
// a feasibility model written with a constant objective
/* block
   comment */
dvar int x;   // trailing
minimize 0;
subject to {
  x >= 2;   /* inline */ x <= 2;
}
