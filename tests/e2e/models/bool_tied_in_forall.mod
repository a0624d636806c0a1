// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
int t[I] = [2, 3, 1];
dvar int x[I];
dvar boolean hit[I];
maximize sum(i in I) (4 * hit[i] - x[i]);
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  forall(i in I) hit[i] == (x[i] >= t[i]);
  sum(i in I) hit[i] <= 2;
}
