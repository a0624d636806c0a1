// Expected: OPTIMAL 5.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Task { string name; int prio; int len; }
{Task} Tasks = {<"t1", 1, 3>, <"t2", 2, 2>, <"t3", 1, 4>, <"t4", 3, 1>};
dvar boolean run[Tasks];
maximize sum(t in Tasks) t.prio * run[t];
subject to {
  forall(t in Tasks : t.prio == 1) low: run[t] <= 0;
  time: sum(t in Tasks) t.len * run[t] <= 3;
}
