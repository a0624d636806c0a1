
int n = 0;
range R = 1..n;
dvar int x[R];
dvar int y;
maximize y + sum(i in R) x[i];
subject to {
  y >= 0;
  y <= 3 + sum(i in R) x[i];
  forall(i in R) x[i] <= 10;
}
