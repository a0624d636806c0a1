tuple Arc { string o; string d; float w; }
{Arc} A = {<"a", "b", 1.5>, <"b", "c", 2>};
{string} N = {"a", "b", "c"};
range R = 0..(2 + 1) * 2;
float cap[N] = [1, 2.5, -3];
int k = 2;
dvar boolean use[A];
dvar float+ flow[A];
dvar int z[N][R];
minimize sum(a in A : a.w > 0) a.w * flow[a] + sum(n in N, r in R) z[n][r];
subject to {
  forall(n in N) {
    out: sum(a in A : a.o == n) flow[a] <= cap[n];
    z[n][0] >= -1;
  }
  forall(a in A) flow[a] <= 10 * use[a];
  forall(i in 1..k, j in i+1..k) z["a"][i mod 2] - z["b"][j div 2] != 0;
  (use[<"a", "b", 1.5>] == 1 && flow[<"a", "b", 1.5>] >= 1) => !(z["c"][1] <= 0);
  z["a"][1] == (sum(r in R) (z["a"][r] >= 1) >= 2);
  z["b"][2] >= (k > 1 ? maxl(1, k) : sqrt(4));
}
