
{string} Items = ...;
float value[Items] = ...;
float weight[Items] = ...;
float cap = ...;
dvar boolean take[Items];
maximize sum(i in Items) value[i] * take[i];
subject to {
  capacity: sum(i in Items) weight[i] * take[i] <= cap;
}
