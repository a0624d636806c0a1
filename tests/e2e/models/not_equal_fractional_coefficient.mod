
dvar int x;
dvar int y;
maximize x;
subject to {
  x >= 0; x <= 2;
  y == 1;
  x + 0.5 * y != 2;
}
