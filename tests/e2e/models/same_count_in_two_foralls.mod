// Expected: OPTIMAL 11.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..2;
range J = 1..3;
dvar int x[I][J];
minimize sum(i in I, j in J) (i + j) * x[i][j];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 2;
  forall(i in I) sum(j in J) (x[i][j] >= 1) >= i;
  forall(i in I) sum(j in J) (x[i][j] >= 1) <= 4 - i;
  forall(j in J) sum(i in I) x[i][j] <= 1;
}
