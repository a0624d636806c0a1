// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int a = 4;
int b = 7;
dvar int x;
dvar int y;
maximize x + y;
subject to {
  x >= 0; y >= 0;
  x <= minl(a, b);
  y <= maxl(a, b) - a;
}
