// Expected: OPTIMAL 8.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple TA { string n; int c; }
tuple TB { int c; string n; }
{TA} As = {<"p", 3>, <"q", 5>};
{TB} Bs = {<2, "r">, <4, "s">};
dvar boolean ya[As];
dvar boolean yb[Bs];
maximize sum(a in As) a.c * ya[a] + sum(b in Bs) b.c * yb[b];
subject to {
  sum(a in As) a.c * ya[a] + sum(b in Bs) b.c * yb[b] <= 8;
  sum(b in Bs : b.n == "s") yb[b] + sum(a in As : a.n == "q") ya[a] <= 1;
}
