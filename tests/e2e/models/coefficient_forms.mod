// Expected: OPTIMAL 37.5
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
float c[I] = [2, 4, 5];
dvar int x[I];
maximize -sum(i in I) -(c[i] - 1) * x[i] + sum(i in I) x[i] * c[i] / 2;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] / c[i] <= 1;
  sum(i in I) x[i] / 2 <= 3;
  -(x[1] + x[2]) >= -3;
}
