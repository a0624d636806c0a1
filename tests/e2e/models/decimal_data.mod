
float c[1..3] = ...;
float lim = ...;
dvar int x[1..3];
maximize sum(i in 1..3) c[i] * x[i];
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= 3;
  sum(i in 1..3) c[i] * x[i] <= lim;
}
