// Expected: OPTIMAL 4910.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..2;
int u[I] = [10, 5000];
dvar int x[I];
dvar boolean y;
maximize x[1] + x[2] - 100 * y;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= u[i];
  y == 0 => x[2] <= 3000;
  y == 0 => x[1] + x[2] >= 3;
}
