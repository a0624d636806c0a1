
int n = ...;
range R = 1..n-1;
dvar int x[R];
maximize sum(i in R) x[i];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= i;
  sum(i in R) x[i] <= 2 * n;
}
