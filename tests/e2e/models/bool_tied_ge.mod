
dvar int x;
dvar boolean b;
maximize 10 * b - x;
subject to {
  x >= 0; x <= 10;
  b == (x >= 4);
}
