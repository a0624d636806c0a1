
dvar int x;
dvar int y;
minimize 2 * x - 3 * y + 10;
subject to {
  x >= 0; y >= 0; x <= 4; y <= 4;
  x + y >= 3;
  y - x <= 1;
}
