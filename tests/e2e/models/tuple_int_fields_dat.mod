// Expected: OPTIMAL 2.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Job { int id; int dur; int due; }
{Job} Jobs = ...;
dvar boolean late[Jobs];
dvar int start[Jobs];
minimize sum(j in Jobs) late[j];
subject to {
  forall(j in Jobs) start[j] >= 0;
  forall(j in Jobs) start[j] <= 6;
  forall(j in Jobs, k in Jobs : j.id < k.id) start[k] >= start[j] + j.dur;
  forall(j in Jobs) start[j] + j.dur <= j.due + 6 * late[j];
}
