// Expected: OPTIMAL 15.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} Items = ...;
float value[Items] = ...;
float weight[Items] = ...;
float cap = ...;
dvar boolean take[Items];
maximize sum(i in Items) value[i] * take[i];
subject to {
  capacity: sum(i in Items) weight[i] * take[i] <= cap;
}
