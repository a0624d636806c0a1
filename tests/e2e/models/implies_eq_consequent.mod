dvar int x;
dvar int y;
maximize 3 * y + x;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  y >= 6 => x == 3;
}
