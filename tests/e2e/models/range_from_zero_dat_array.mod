// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range T = 0..2;
int d[T] = ...;
dvar int x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= d[t];
  forall(t in T) x[t] <= 5;
  x[0] >= 2 * d[2] - 5;
}
