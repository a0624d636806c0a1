
dvar int x;
dvar int y;
maximize x + y;
subject to {
  x >= 0; x <= 5; y >= 0; y <= 5;
  (x >= 3) != true;
  (y <= 3) == 0;
  (x + y >= 4) == 1;
}
