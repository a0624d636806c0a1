// Expected: OPTIMAL 2999990.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

float cap = ...;
dvar float+ x;
dvar boolean b;
maximize x - 10 * b;
subject to {
  x <= cap;
  x >= 5 => b == 1;
}
