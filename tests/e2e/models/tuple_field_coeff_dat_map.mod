// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

tuple Link { string from; string to; }
{string} Nodes = ...;
{Link} Links = ...;
float cap[Links] = ...;
dvar float+ flow[Links];
maximize sum(l in Links : l.to == "t") flow[l];
subject to {
  forall(l in Links) flow[l] <= cap[l];
  forall(n in Nodes : n != "s" && n != "t")
    sum(l in Links : l.to == n) flow[l] == sum(l in Links : l.from == n) flow[l];
}
