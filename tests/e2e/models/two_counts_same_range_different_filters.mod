
range I = 1..4;
dvar int x[I];
maximize sum(i in I) i * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  sum(i in I : i <= 2) (x[i] >= 1) >= 2;
  sum(i in I : i >= 3) (x[i] >= 1) <= 1;
}
