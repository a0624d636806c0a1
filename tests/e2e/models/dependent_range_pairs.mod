// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int n = 4;
float w[1..4] = [3, 5, 4, 1];
dvar boolean y[1..n];
maximize sum(i in 1..n) w[i] * y[i];
subject to {
  forall(i in 1..n, j in i+1..n : (j - i) mod 2 == 1)
    conflict: y[i] + y[j] <= 1;
}
