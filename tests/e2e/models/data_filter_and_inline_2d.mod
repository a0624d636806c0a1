// Expected: OPTIMAL 8.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int m[1..2][1..3] = [[1, 0, 2], [0, 3, 0]];
dvar int x[1..2][1..3];
maximize sum(i in 1..2, j in 1..3) m[i][j] * x[i][j];
subject to {
  forall(i in 1..2, j in 1..3) x[i][j] >= 0;
  forall(i in 1..2, j in 1..3 : m[i][j] == 0) x[i][j] == 0;
  forall(i in 1..2) sum(j in 1..3 : m[i][j] > 0) x[i][j] <= i;
}
