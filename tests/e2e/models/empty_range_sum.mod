// Expected: OPTIMAL 3.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int n = 0;
range R = 1..n;
dvar int x[R];
dvar int y;
maximize y + sum(i in R) x[i];
subject to {
  y >= 0;
  y <= 3 + sum(i in R) x[i];
  forall(i in R) x[i] <= 10;
}
