// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range R = 1..3;
int d[R] = ...;
dvar int x[R];
minimize sum(r in R) x[r];
subject to {
  forall(r in R) x[r] >= d[r];
  forall(r in R) x[r] <= 9;
}
