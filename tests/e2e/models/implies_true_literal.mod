dvar int x;
dvar int y;
maximize x + y;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  true => x <= 4;
}
