
range I = 1..3;
dvar int x[I];
dvar boolean big;
maximize 3 * big - sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  big == (sum(i in I) x[i] >= 2);
}
