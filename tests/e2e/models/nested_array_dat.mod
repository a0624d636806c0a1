// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int n = ...;
range Periods = 1..n;
{string} Plants = ...;
int cost[Plants] = ...;
int demand[Periods] = ...;
int capacity[Plants][Periods] = ...;
dvar int x[Plants][Periods];
minimize sum(p in Plants, t in Periods) cost[p] * x[p][t];
subject to {
  forall(p in Plants, t in Periods) x[p][t] >= 0;
  forall(p in Plants, t in Periods) limit: x[p][t] <= capacity[p][t];
  forall(t in Periods) meet: sum(p in Plants) x[p][t] >= demand[t];
}
