// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple E { string u; string v; int w; }
{E} Es = {<"a","b",3>, <"b","c",2>, <"a","c",4>};
{string} V = {"a", "b", "c"};
dvar boolean use[Es];
dvar boolean hub[V];
maximize sum(e in Es) e.w * use[e] - 3 * sum(n in V) hub[n];
subject to {
  forall(e in Es) use[e] == 1 => hub[e.u] == 1;
  forall(n in V) sum(e in Es : e.u == n || e.v == n) use[e] <= 2;
}
