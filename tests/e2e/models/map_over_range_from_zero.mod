
range T = 0..2;
int d[T] = ...;
dvar int x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= d[t];
  forall(t in T) x[t] <= 9;
}
