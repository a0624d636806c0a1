
float cap = ...;
dvar float+ x;
dvar boolean b;
maximize x - 10 * b;
subject to {
  x <= cap;
  x >= 5 => b == 1;
}
