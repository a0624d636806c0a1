
float h = 0.5;
dvar int x;
maximize x;
subject to {
  x >= 0; x <= 2;
  x + h != 2;
  x != 0;
}
