// Expected: OPTIMAL 498.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int cap = ...;
range I = 1..2;
dvar int x[I];
dvar boolean y[I];
maximize sum(i in I) x[i] - 2 * sum(i in I) y[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= cap * i;
  forall(i in I) x[i] >= 1 => y[i] == 1;
  x[1] + x[2] <= 500;
}
