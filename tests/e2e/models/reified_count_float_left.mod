
range I = 1..3;
dvar int x[I];
dvar float y;
maximize 5 * y - 3 * sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  y == (sum(i in I) (x[i] >= 1) >= 2);
}
