// Expected: OPTIMAL 3.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
int d[I] = [3, 1, 2, 5];
dvar int x;
maximize x;
subject to {
  x <= sum(i in I) (d[i] >= 2);
}
