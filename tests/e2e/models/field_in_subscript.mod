// Expected: OPTIMAL 8.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Arc { string o; string d; int c; }
{string} N = {"s", "a", "b"};
{Arc} A = {<"s","a",3>, <"a","b",2>, <"s","b",4>};
dvar int pos[N];
minimize sum(n in N) pos[n];
subject to {
  forall(n in N) pos[n] >= 0;
  forall(n in N) pos[n] <= 10;
  forall(a in A) pos[a.d] >= pos[a.o] + a.c;
}
