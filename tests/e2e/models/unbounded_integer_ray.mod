
dvar int x;
dvar int y;
maximize x;
subject to {
  x - 2 * y == 0;
  y >= 0;
}
