
range T = 1..4;
dvar int x[T];
maximize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= 0;
  forall(t in T) x[t] <= 2;
  forall(t in T : t > 1) sum(s in T : s < t) (x[s] >= 1) <= 1;
}
