
dvar int+ x;
dvar float+ y;
dvar boolean b[1..3];
minimize x + y - 3 - sum(i in 1..3) b[i];
subject to {
}
