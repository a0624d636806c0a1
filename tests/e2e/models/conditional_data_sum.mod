range I = 1..3;
int d[I] = [1, 3, 5];
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 4;
  x[1] <= (sum(j in I) d[j] > 8 ? 1 : 4);
}
