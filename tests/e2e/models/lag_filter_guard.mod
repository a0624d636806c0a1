// Expected: OPTIMAL 19.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range T = 1..4;
int d[T] = [2, 0, 3, 1];
dvar int stock[T];
dvar int make[T];
minimize sum(t in T) (3 * make[t] + stock[t]);
subject to {
  forall(t in T) stock[t] >= 0;
  forall(t in T) make[t] >= 0;
  forall(t in T) make[t] <= 2;
  forall(t in T) stock[t] <= 3;
  first: stock[1] == make[1] - d[1];
  forall(t in T : t > 1) balance: stock[t] == stock[t-1] + make[t] - d[t];
}
