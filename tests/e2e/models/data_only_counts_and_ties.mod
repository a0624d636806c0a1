// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.
dvar int x;
dvar int y;
dvar boolean b;
maximize x + y - b;
subject to {
  x >= 0; x <= 6; y >= 0; y <= 6;
  b == (sum(i in 1..3) (i >= 2) >= 2);
  x <= 2 + sum(i in 1..4) (i mod 2 == 0);
}
