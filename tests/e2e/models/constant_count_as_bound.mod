
range I = 1..4;
int d[I] = [3, 1, 2, 5];
dvar int x;
maximize x;
subject to {
  x <= sum(i in I) (d[i] >= 2);
}
