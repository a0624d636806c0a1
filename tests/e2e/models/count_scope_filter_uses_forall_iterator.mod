// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range T = 1..4;
dvar int x[T];
maximize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= 0;
  forall(t in T) x[t] <= 2;
  forall(t in T : t > 1) sum(s in T : s < t) (x[s] >= 1) <= 1;
}
