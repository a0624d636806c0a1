// Expected: OPTIMAL 10.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int n = 7;
range R = 1..(n - 3);
range H = 1..n div 2;
dvar int x[R];
dvar int h[H];
maximize sum(i in R) x[i] + sum(j in H) h[j];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= 1;
  forall(j in H) h[j] >= 0;
  forall(j in H) h[j] <= 2;
}
