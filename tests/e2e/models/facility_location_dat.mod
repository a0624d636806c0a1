// Expected: OPTIMAL 14.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} Fac = ...;
{string} Cust = ...;
float openCost[Fac] = ...;
float serve[Fac][Cust] = ...;
int capacity = ...;
dvar boolean open[Fac];
dvar boolean assign[Fac][Cust];
minimize sum(f in Fac) openCost[f] * open[f] + sum(f in Fac, c in Cust) serve[f][c] * assign[f][c];
subject to {
  forall(c in Cust) each: sum(f in Fac) assign[f][c] == 1;
  forall(f in Fac, c in Cust) link: assign[f][c] <= open[f];
  forall(f in Fac) cap: sum(c in Cust) assign[f][c] <= capacity;
}
