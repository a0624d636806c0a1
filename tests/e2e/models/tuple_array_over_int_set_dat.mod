
tuple Item { int w; int v; }
{int} I = ...;
Item items[I] = ...;
int cap = ...;
dvar boolean take[I];
maximize sum(i in I) items[i].v * take[i];
subject to {
  sum(i in I) items[i].w * take[i] <= cap;
}
