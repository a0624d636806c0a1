
range I = 1..3;
dvar int x[I];
dvar boolean z;
maximize sum(i in I) x[i] + 4 * z;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  z == (sum(i in I) (x[i] >= 1) <= 1);
}
