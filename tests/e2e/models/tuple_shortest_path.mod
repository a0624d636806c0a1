// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Arc { string o; string d; int c; }
{string} N = {"s", "a", "b", "t"};
{Arc} A = {<"s","a",2>, <"s","b",4>, <"a","b",1>, <"a","t",5>, <"b","t",1>};
dvar boolean f[A];
minimize sum(a in A) a.c * f[a];
subject to {
  forall(n in N : n != "s" && n != "t")
    flow: sum(a in A : a.d == n) f[a] == sum(a in A : a.o == n) f[a];
  leave: sum(a in A : a.o == "s") f[a] == 1;
  arrive: sum(a in A : a.d == "t") f[a] == 1;
}
