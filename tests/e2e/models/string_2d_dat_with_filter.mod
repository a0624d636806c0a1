// Expected: OPTIMAL 11.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} W = ...;
{string} C = ...;
float cost[W][C] = ...;
int supply[W] = ...;
int demand[C] = ...;
dvar int ship[W][C];
minimize sum(w in W, c in C) cost[w][c] * ship[w][c];
subject to {
  forall(w in W, c in C) ship[w][c] >= 0;
  forall(w in W) sum(c in C) ship[w][c] <= supply[w];
  forall(c in C) sum(w in W) ship[w][c] >= demand[c];
  forall(w in W, c in C : cost[w][c] > 5) ship[w][c] == 0;
}
