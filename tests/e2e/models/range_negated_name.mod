// Expected: OPTIMAL 8.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int n = ...;
range R = -n..n;
int w[R] = ...;
dvar boolean y[R];
maximize sum(r in R) w[r] * y[r];
subject to {
  sum(r in R) y[r] <= 2;
}
