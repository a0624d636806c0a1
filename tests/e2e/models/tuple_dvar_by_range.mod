// Expected: OPTIMAL 13.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Shift { string day; int len; }
{Shift} Shifts = {<"mon", 4>, <"tue", 6>};
range W = 1..2;
dvar boolean work[Shifts][W];
maximize sum(s in Shifts, w in W) (s.len + w) * work[s][w];
subject to {
  forall(s in Shifts) sum(w in W) work[s][w] <= 1;
  forall(w in W) sum(s in Shifts) s.len * work[s][w] <= 6;
}
