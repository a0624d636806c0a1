// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 1;
  forall(i in I) x[i] <= 3;
  forall(i in I, j in I : i < j) x[i] != x[j];
}
