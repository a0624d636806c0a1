dvar int x;
dvar int y;
maximize y + 2 * x;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  x == 3 => y <= 5;
  x <= 3;
}
