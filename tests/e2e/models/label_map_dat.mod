
{string} S = ...;
float price[S] = ...;
dvar int x[S];
maximize sum(s in S) price[s] * x[s];
subject to {
  forall(s in S) x[s] >= 0;
  forall(s in S) x[s] <= 2;
  sum(s in S) x[s] <= 3;
}
