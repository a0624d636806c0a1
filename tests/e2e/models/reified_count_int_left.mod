
range I = 1..3;
dvar int x[I];
dvar int k;
maximize 3 * k - 2 * sum(i in I) x[i] + 5 * k;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  k == (sum(i in I) (x[i] >= 1) >= 2);
}
