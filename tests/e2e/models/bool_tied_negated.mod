
dvar int x;
dvar boolean b;
maximize 4 * b + x;
subject to {
  x >= 0; x <= 6;
  b == ((x >= 3) == false);
}
