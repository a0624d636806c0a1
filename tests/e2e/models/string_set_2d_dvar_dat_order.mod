// Expected: OPTIMAL 16.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} A = ...;
{string} B = ...;
int v[A][B] = ...;
dvar boolean y[A][B];
maximize sum(a in A, b in B) v[a][b] * y[a][b];
subject to {
  forall(a in A) sum(b in B) y[a][b] == 1;
  forall(b in B) sum(a in A) y[a][b] <= 1;
}
