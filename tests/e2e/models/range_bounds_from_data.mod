
int s = ...;
int e = ...;
range R = s..e;
int d[R] = ...;
dvar int x[R];
minimize sum(r in R) r * x[r];
subject to {
  forall(r in R) x[r] >= d[r];
  forall(r in R) x[r] <= 5;
}
