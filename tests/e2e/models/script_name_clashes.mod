// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

int len = 4;
float str[1..2] = [1, 2];
dvar int model;
dvar int lambda;
maximize str[1] * model + str[2] * lambda;
subject to {
  model >= 0; lambda >= 0;
  model + lambda <= len;
  lambda <= 1;
}
