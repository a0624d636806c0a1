// Expected: OPTIMAL 15.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range A = 1..2;
range B = 1..2;
{string} C = ...;
int v[A][B][C] = ...;
dvar boolean y[A][B][C];
maximize sum(a in A, b in B, c in C) v[a][b][c] * y[a][b][c];
subject to {
  forall(a in A) sum(b in B, c in C) y[a][b][c] <= 1;
  forall(c in C) sum(a in A, b in B) y[a][b][c] <= 1;
}
