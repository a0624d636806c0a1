
dvar float+ x;
dvar float+ y;
maximize y - x;
subject to {
  y <= 2500000;
  y >= 10 => x >= 2000000;
}
