// Expected: OPTIMAL 9.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Item { int w; int v; }
{int} I = ...;
Item items[I] = ...;
int cap = ...;
dvar boolean take[I];
maximize sum(i in I) items[i].v * take[i];
subject to {
  sum(i in I) items[i].w * take[i] <= cap;
}
