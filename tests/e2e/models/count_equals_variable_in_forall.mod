// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..2;
range J = 1..3;
dvar int x[I][J];
dvar int cnt[I];
maximize 3 * sum(i in I) cnt[i] - sum(i in I, j in J) x[i][j];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 2;
  forall(i in I) cnt[i] >= 0;
  forall(i in I) cnt[i] <= 2;
  forall(i in I) cnt[i] == sum(j in J) (x[i][j] >= i);
}
