
dvar int x;
dvar int y;
maximize 2 * x + y;
subject to {
  x >= 0; y >= 0; x <= 3; y <= 3;
  x != y;
  x != 3;
  x + y != 5;
}
