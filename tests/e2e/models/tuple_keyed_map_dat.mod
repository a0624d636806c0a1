// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Pair { string a; string b; }
{string} L = {"x", "y"};
{string} Rt = {"u", "v"};
{Pair} Pairs = ...;
float cost[Pairs] = ...;
dvar boolean y[Pairs];
minimize sum(p in Pairs) cost[p] * y[p];
subject to {
  forall(l in L) sum(p in Pairs : p.a == l) y[p] == 1;
  forall(r in Rt) sum(p in Pairs : p.b == r) y[p] <= 1;
}
