
dvar int x;
dvar int y;
maximize x - y;
subject to {
  x - y >= 1;
  y >= 0;
}
