// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range R = 1..6;
dvar boolean y[R];
maximize sum(i in R) i * y[i];
subject to {
  forall(i in R : i mod 3 == 0) y[i] == 0;
  sum(i in R : i div 2 == 1) y[i] <= 1;
}
