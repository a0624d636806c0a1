
range I = 1..5;
dvar boolean y[I];
dvar int x[I];
maximize sum(i in I) i * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I : i mod 2 == 1) (x[i] >= 1) == 2;
  sum(i in I) x[i] <= 6;
}
