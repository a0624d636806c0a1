// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I][I];
maximize sum(i in I) sum(j in I : j != i) (i * j) * x[i][j];
subject to {
  forall(i in I) forall(j in I) {
    x[i][j] >= 0;
    x[i][j] <= 1;
  }
  forall(i in I) outflow: sum(j in I) x[i][j] <= 1;
  forall(j in I) inflow: sum(i in I) x[i][j] <= 1;
  forall(i in I) x[i][i] == 0;
}
