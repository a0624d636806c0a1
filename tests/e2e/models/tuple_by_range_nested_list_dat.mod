// Expected: OPTIMAL 50.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple T { string n; int k; }
{T} Ts = ...;
range R = 1..2;
float p[Ts][R] = ...;
dvar boolean y[Ts][R];
maximize sum(t in Ts, r in R) p[t][r] * y[t][r];
subject to {
  forall(t in Ts) sum(r in R) y[t][r] <= 1;
  forall(r in R) sum(t in Ts) y[t][r] <= 1;
}
