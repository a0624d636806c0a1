// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} S = ...;
int w[S] = ...;
dvar boolean y[S];
maximize sum(s in S) w[s] * y[s];
subject to {
  sum(s in S) y[s] <= 2;
  y["a, b"] + y["say \"hi\""] <= 1;
}
