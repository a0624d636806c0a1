// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range T = 1..4;
dvar int x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= 0;
  forall(t in T) x[t] <= 3;
  sum(t in T : t > 1) (x[t] >= x[t-1] + 1) >= 3;
}
