int n = 2;
range R = -n..n;
dvar float+ x[R];
maximize sum(i in R) i * x[i];
subject to {
  forall(i in R) x[i] <= 1;
}
