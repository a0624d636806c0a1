
dvar int x;
dvar int y;
maximize x + y;
subject to {
  x >= 0; x <= 5; y >= 0; y <= 5;
  3 * (x >= 3) + y <= 5;
}
