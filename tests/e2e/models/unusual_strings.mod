// Expected: OPTIMAL 7.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} S = {"a b", "it's", "été", "x\\y"};
float w[S] = [1, 2, 3, 4];
dvar boolean pick[S];
maximize sum(s in S) w[s] * pick[s];
subject to {
  sum(s in S) pick[s] <= 2;
  pick["it's"] + pick["x\\y"] <= 1;
}
