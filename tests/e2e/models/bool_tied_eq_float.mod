
dvar float x;
dvar boolean b;
maximize 10 * b + x;
subject to {
  x >= 0; x <= 5;
  b == (x == 2.5);
}
