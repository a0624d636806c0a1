// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
int succ[I] = [2, 3, 4, 1];
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  forall(i in I) x[succ[i]] >= x[i] + (i == 4 ? -3 : 1);
}
