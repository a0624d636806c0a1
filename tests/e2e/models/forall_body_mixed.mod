// Expected: OPTIMAL 2.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I];
dvar boolean on[I];
maximize sum(i in I) (x[i] - 2 * on[i]);
subject to {
  forall(i in I) {
    x[i] >= 0;
    x[i] <= 3;
    x[i] >= 2 => on[i] == 1;
    on[i] <= x[i];
  }
  sum(i in I) (x[i] >= 1) <= 2;
}
