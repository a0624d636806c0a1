// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I];
dvar int k;
maximize 3 * k - 2 * sum(i in I) x[i] + 5 * k;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  k == (sum(i in I) (x[i] >= 1) >= 2);
}
