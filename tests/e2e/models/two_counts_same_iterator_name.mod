// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in 1..2) (x[i] >= 1) >= 1;
  sum(i in 3..4) (x[i] >= 2) >= 2;
}
