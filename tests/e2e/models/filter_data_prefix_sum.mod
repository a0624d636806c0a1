// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
range I = 1..3;
int d[I] = [1, 3, 5];
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 4;
  forall(i in I : sum(j in I : j <= i) d[j] >= 4) x[i] <= 1;
}
