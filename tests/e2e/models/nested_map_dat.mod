
{string} P = ...;
{string} Q = ...;
int g[P][Q] = ...;
dvar boolean y[P][Q];
maximize sum(p in P, q in Q) g[p][q] * y[p][q];
subject to {
  forall(p in P) sum(q in Q) y[p][q] <= 1;
  forall(q in Q) sum(p in P) y[p][q] <= 1;
}
