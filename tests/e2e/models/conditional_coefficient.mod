// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int n = 3;
float w[1..3] = [2, -1, 4];
dvar int x[1..3];
maximize sum(i in 1..3) ((w[i] > 0) ? w[i] : 0) * x[i] - sum(i in 1..3) x[i];
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= n;
}
