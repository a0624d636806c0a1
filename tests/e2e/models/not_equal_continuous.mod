
dvar float x;
maximize x;
subject to {
  x >= 3;
  x <= 3.5;
  x != 3;
}
