// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I][I];
minimize sum(i in I, j in I) x[i][j];
subject to {
  forall(i in I, j in I) x[i][j] >= 0;
  forall(i in I, j in I) x[i][j] <= 1;
  forall(k in I) sum(j in k..3) (x[k][j] >= 1) >= 4 - k;
}
