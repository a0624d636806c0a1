
dvar float x;
dvar float y;
maximize x;
subject to {
  y >= 1;
  y <= 0;
}
