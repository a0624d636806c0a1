dvar int x;
dvar int y;
minimize y - 3 * x;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  x >= 1 => (y == 0 || y == 10);
  y <= 9 + x;
  x <= 1;
}
