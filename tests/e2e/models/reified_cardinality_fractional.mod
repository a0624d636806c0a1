
range I = 1..3;
dvar int x[I];
dvar boolean z;
maximize 5 * z - sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  z == (sum(i in I) (x[i] >= 1) >= 1.5);
}
