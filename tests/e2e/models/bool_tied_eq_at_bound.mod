
dvar int x;
dvar boolean b;
maximize x + 3 * b;
subject to {
  x >= 0; x <= 10;
  b == (x == 0);
}
