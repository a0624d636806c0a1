
dvar int x;
dvar boolean b;
minimize 10 * b - x;
subject to {
  x >= 0; x <= 3;
  b == (x == 3);
}
