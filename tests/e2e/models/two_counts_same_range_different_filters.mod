// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
dvar int x[I];
maximize sum(i in I) i * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  sum(i in I : i <= 2) (x[i] >= 1) >= 2;
  sum(i in I : i >= 3) (x[i] >= 1) <= 1;
}
