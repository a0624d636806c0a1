// Expected: OPTIMAL 4.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Pair { string a; string b; }
{Pair} P = {<"x","u">, <"x","v">, <"y","u">};
float c[P] = [4, 2, 3];
dvar boolean y[P];
maximize sum(p in P) c[p] * y[p];
subject to {
  y[<"x","u">] + y[<"x","v">] <= 1;
  c[<"y","u">] * y[<"y","u">] <= 2;
}
