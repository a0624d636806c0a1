
range R = 1..6;
dvar boolean y[R];
maximize sum(i in R) i * y[i];
subject to {
  forall(i in R : i mod 3 == 0) y[i] == 0;
  sum(i in R : i div 2 == 1) y[i] <= 1;
}
