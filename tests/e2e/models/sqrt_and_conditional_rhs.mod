
int n = 3;
float d = 16;
dvar int x;
dvar int y;
maximize x + y;
subject to {
  x <= sqrt(d);
  y <= (n > 2 ? 5 : 1);
  x >= 0; y >= 0;
}
