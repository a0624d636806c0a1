// Expected: OPTIMAL 96.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..2;
int u[I] = [1, 100];
dvar int x[I];
dvar boolean b[I];
maximize sum(i in I) (x[i] - 5 * b[i]);
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= u[i];
  forall(i in I) b[i] == (x[i] >= 50);
}
