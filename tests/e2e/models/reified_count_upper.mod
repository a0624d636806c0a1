// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I];
dvar boolean z;
maximize sum(i in I) x[i] + 4 * z;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  z == (sum(i in I) (x[i] >= 1) <= 1);
}
