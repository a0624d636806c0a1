
int a = -7;
dvar int x;
maximize (a div 2) * x + (a mod 2);
subject to {
  x >= -4;
  x <= 5;
}
