// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
dvar int x[I];
dvar boolean z;
maximize sum(i in I) x[i] + 3 * z;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I) (x[i] >= 1) >= 2;
  sum(i in I) (x[i] >= 1) <= 3;
  z == (sum(i in I) (x[i] >= 1) <= 2);
}
