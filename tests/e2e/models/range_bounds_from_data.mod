// Expected: OPTIMAL 14.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int s = ...;
int e = ...;
range R = s..e;
int d[R] = ...;
dvar int x[R];
minimize sum(r in R) r * x[r];
subject to {
  forall(r in R) x[r] >= d[r];
  forall(r in R) x[r] <= 5;
}
