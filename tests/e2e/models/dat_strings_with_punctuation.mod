
{string} S = ...;
int w[S] = ...;
dvar boolean y[S];
maximize sum(s in S) w[s] * y[s];
subject to {
  sum(s in S) y[s] <= 2;
  y["a, b"] + y["say \"hi\""] <= 1;
}
