// Expected: OPTIMAL 100.001
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
float c[I] = ...;
dvar int x[I];
maximize sum(i in I) c[i] * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
}
