// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} P = ...;
{string} Q = ...;
int g[P][Q] = ...;
dvar boolean y[P][Q];
maximize sum(p in P, q in Q) g[p][q] * y[p][q];
subject to {
  forall(p in P) sum(q in Q) y[p][q] <= 1;
  forall(q in Q) sum(p in P) y[p][q] <= 1;
}
