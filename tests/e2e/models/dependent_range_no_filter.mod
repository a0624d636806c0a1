// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range N = 1..4;
dvar boolean y[N];
maximize sum(i in N) i * y[i];
subject to {
  forall(i in N, j in i+1..4) y[i] + y[j] <= 1;
}
