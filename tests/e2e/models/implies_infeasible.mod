dvar int x;
dvar int y;
maximize x;
subject to {
  x >= 0; x <= 10; y >= 0; y <= 10;
  x >= 0 => y >= 11;
}
