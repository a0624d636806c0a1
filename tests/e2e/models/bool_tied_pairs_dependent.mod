// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I];
dvar boolean le[I][I];
maximize sum(i in I, j in i+1..3) 2 * le[i][j] + sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  forall(i in I, j in i+1..3) le[i][j] == (x[i] <= x[j] - 1);
  forall(i in I, j in I : j <= i) le[i][j] == 0;
}
