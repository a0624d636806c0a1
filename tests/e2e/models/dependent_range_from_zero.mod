// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range T = 0..3;
dvar int x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= 0;
  forall(t in T) x[t] <= 3;
  forall(s in T, t in s+1..3) x[s] + x[t] >= t - s;
}
