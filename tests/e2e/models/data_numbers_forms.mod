
range I = 1..4;
float c[I] = ...;
dvar int x[I];
maximize sum(i in I) c[i] * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
}
