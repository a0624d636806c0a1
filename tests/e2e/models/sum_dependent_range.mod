// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
int w[I][I] = [[0, 3, 1, 4], [0, 0, 5, 2], [0, 0, 0, 6], [0, 0, 0, 0]];
dvar boolean y[I][I];
maximize sum(i in I, j in i+1..4) w[i][j] * y[i][j];
subject to {
  forall(k in I) sum(i in I, j in i+1..4 : i == k || j == k) y[i][j] <= 1;
  forall(i in I, j in I : j <= i) y[i][j] == 0;
}
