
dvar float x;
dvar float+ y;
minimize x + y;
subject to {
  x <= 4;
}
