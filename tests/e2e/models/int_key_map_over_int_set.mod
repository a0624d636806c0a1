
{int} K = ...;
int c[K] = ...;
dvar int x[K];
maximize sum(k in K) c[k] * x[k];
subject to {
  forall(k in K) x[k] >= 0;
  forall(k in K) x[k] <= 1;
  sum(k in K) x[k] <= 1;
}
