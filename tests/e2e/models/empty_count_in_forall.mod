// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
range I = 1..3;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  forall(i in I) sum(j in I : j < i) (x[j] >= 1) <= 1;
}
