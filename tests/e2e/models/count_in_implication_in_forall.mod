// Expected: OPTIMAL 3.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..2;
range J = 1..3;
dvar int x[I][J];
dvar boolean busy[I];
maximize sum(i in I, j in J) x[i][j] - 4 * sum(i in I) busy[i];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 1;
  forall(i in I) sum(j in J) (x[i][j] >= 1) >= i + 1 => busy[i] == 1;
}
