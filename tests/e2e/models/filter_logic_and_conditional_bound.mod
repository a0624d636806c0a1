// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..6;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I : !(i == 2) && (i < 4 || i == 5)) x[i] <= (i mod 2 == 0 ? 1 : 3);
  forall(i in I : i == 2 || i == 4 || i == 6) x[i] <= 0;
}
