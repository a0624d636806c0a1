// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
dvar int x[I];
dvar boolean open[I];
maximize sum(i in I) x[i] - 3 * sum(i in I) open[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 4;
  forall(i in I : i != 2) link: open[i] == 0 => x[i] <= 1;
  forall(i in I) x[i] >= 3 => open[i] == 1;
}
