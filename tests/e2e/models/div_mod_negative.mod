// Expected: OPTIMAL 11.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int a = -7;
dvar int x;
maximize (a div 2) * x + (a mod 2);
subject to {
  x >= -4;
  x <= 5;
}
