// Expected: OPTIMAL 7.5
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
range I = 1..3;
int d[I] = [1, 3, 5];
dvar int x[I];
maximize sum(i in I) (d[i] >= 3) * x[i] + sum(i in I) 0.5 * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 4;
  sum(i in I) x[i] <= 5;
}
