
dvar int x;
maximize x;
subject to {
  2 * x == 1;
}
