// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..3;
dvar int s[I];
maximize sum(i in I) s[i];
subject to {
  forall(i in I) s[i] >= 0;
  forall(i in I) s[i] <= 3;
  forall(i in I, j in i+1..3) s[i] >= 2 => s[j] <= 1;
}
