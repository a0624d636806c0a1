// Expected: OPTIMAL 1.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I];
dvar boolean z;
maximize 5 * z - sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  z == (sum(i in I) (x[i] >= 2) >= 2);
}
