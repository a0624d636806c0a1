// Expected: OPTIMAL 1.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
dvar int x[I];
maximize sum(i in I) (x[i] >= 2) - sum(i in I) x[i] / 4;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  sum(i in I) x[i] <= 5;
}
