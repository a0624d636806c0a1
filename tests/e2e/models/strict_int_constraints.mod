
dvar int x;
dvar int y;
maximize x - y;
subject to {
  x < 3;
  y > 1;
  3 >= y;
  x + y == 4 + 0 * x;
}
