int n = ...;
{string} S = ...;
set P = ...;
float c[S][1..n] = ...;
range E = ...;
dexpr float t = 1;
param int m = 5;
dvar float x;
maximize x;
subject to { x <= n; }
