// Expected: OPTIMAL 24.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..5;
dvar boolean y[I];
dvar int x[I];
maximize sum(i in I) i * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I : i mod 2 == 1) (x[i] >= 1) == 2;
  sum(i in I) x[i] <= 6;
}
