// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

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
