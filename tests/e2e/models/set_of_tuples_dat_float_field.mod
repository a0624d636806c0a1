// Expected: OPTIMAL 4.75
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Opt { string name; float gain; int cost; }
{Opt} Opts = ...;
int budget = ...;
dvar boolean pick[Opts];
maximize sum(o in Opts) o.gain * pick[o];
subject to {
  sum(o in Opts) o.cost * pick[o] <= budget;
}
