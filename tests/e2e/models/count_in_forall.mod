// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
range J = 1..3;
dvar int x[I][J];
minimize sum(i in I, j in J) x[i][j];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 3;
  forall(i in I) rows: sum(j in J) (x[i][j] >= i) >= 2;
}
