// Expected: OPTIMAL 2.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..2;
range J = 1..3;
dvar boolean open[I];
dvar int x[I][J];
maximize sum(i in I, j in J) x[i][j] - 5 * sum(i in I) open[i];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 2;
  forall(i in I) open[i] == 0 => sum(j in J) x[i][j] <= 1;
}
