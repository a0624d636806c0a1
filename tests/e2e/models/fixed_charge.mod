// Expected: OPTIMAL 15.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

{string} F = {"f1", "f2", "f3"};
float fixed[F] = [5, 3, 4];
float unit[F] = [1, 3, 2];
int capF[F] = [4, 2, 3];
int demand = 5;
dvar boolean open[F];
dvar int q[F];
minimize sum(f in F) (fixed[f] * open[f] + unit[f] * q[f]);
subject to {
  forall(f in F) q[f] >= 0;
  forall(f in F) q[f] <= capF[f] * open[f];
  sum(f in F) q[f] >= demand;
}
