
range I = 1..4;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  sum(i in I) (x[i] >= 1) < 2;
}
