
dvar float+ x;
dvar float+ y;
dvar boolean open;
maximize 2 * x + 3 * y - 5 * open;
subject to {
  x <= 4;
  y <= 3;
  open == 0 => y <= 0;
  x + y <= 6;
}
