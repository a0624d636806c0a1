// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range I = 1..4;
int d[I] = [1, 3, 2, 5];
int n = 3;
dvar int x[I];
dvar int z;
maximize sum(i in I) x[i] + z;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 4;
  z >= 0; z <= 4;
  forall(i in I) d[i] >= 3 => x[i] <= 1;
  n > 2 => z <= 2;
  n > 5 => z <= 0;
}
