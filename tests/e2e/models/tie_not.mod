dvar int x;
dvar int y;
dvar boolean b;
maximize 4 * b + x - y;
subject to {
  x >= 0; x <= 6; y >= 0; y <= 6;
  b == !(x >= 3);
}
