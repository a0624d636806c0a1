// Expected: OPTIMAL 67.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int x[I];
dvar boolean b[I];
maximize sum(i in I) x[i] - sum(i in I) b[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I : i <= 2) x[i] <= 5;
  x[3] <= 60;
  forall(i in I) b[i] == (x[i] >= 3);
}
