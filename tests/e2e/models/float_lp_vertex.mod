
dvar float+ x;
dvar float+ y;
maximize 3 * x + 2 * y;
subject to {
  x + y <= 4;
  x + 3 * y <= 6;
  x <= 3;
}
