
range I = 1..4;
dvar int x[I];
dvar boolean z;
maximize sum(i in I) x[i] + 3 * z;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I) (x[i] >= 1) >= 2;
  sum(i in I) (x[i] >= 1) <= 3;
  z == (sum(i in I) (x[i] >= 1) <= 2);
}
