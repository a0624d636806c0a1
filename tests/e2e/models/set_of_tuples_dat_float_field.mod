
tuple Opt { string name; float gain; int cost; }
{Opt} Opts = ...;
int budget = ...;
dvar boolean pick[Opts];
maximize sum(o in Opts) o.gain * pick[o];
subject to {
  sum(o in Opts) o.cost * pick[o] <= budget;
}
