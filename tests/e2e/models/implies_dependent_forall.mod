
range I = 1..3;
dvar int s[I];
maximize sum(i in I) s[i];
subject to {
  forall(i in I) s[i] >= 0;
  forall(i in I) s[i] <= 3;
  forall(i in I, j in i+1..3) s[i] >= 2 => s[j] <= 1;
}
