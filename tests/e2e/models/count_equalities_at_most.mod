// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 1;
  forall(i in I) x[i] <= 3;
  sum(i in I) (x[i] == 1) <= 1;
}
