dvar int x;
dvar int y;
maximize 2 * x + y;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  y >= 1 => !(x == 2);
  x <= 2;
}
