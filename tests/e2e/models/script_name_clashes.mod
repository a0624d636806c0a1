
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
