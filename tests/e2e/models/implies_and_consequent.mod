dvar int x;
dvar int y;
maximize x + 2 * y;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  x >= 1 => (y >= 2 && y <= 3);
}
