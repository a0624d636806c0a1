// Expected: OPTIMAL 2.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

float h = 0.5;
dvar int x;
maximize x;
subject to {
  x >= 0; x <= 2;
  x + h != 2;
  x != 0;
}
