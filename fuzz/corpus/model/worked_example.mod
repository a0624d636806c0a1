int n = ...;
{string} Items = ...;
range R = 1..n;
float cost[Items][R] = ...;
float w[1..3] = [1.5, 2, 3];
int cap = 10;
tuple Arc { string o; string d; }
{Arc} Arcs = ...;
dvar float+ x[Items];
dvar boolean y[Items][R];
dvar int z;
maximize sum(i in Items, r in R) cost[i][r] * y[i][r];
subject to {
  budget: sum(i in Items) x[i] <= cap;
  forall(i in Items, r in R : cost[i][r] > 0)
    link: x[i] >= cost[i][r] * y[i][r];
  forall(i in Items) {
    x[i] <= 5;
    sum(r in R) (x[i] >= r) >= 1;
  }
  x["a"] >= 1 => y["a"][1] == 1;
  z == (sum(i in Items) (x[i] >= 1) >= 2);
  (x["a"] >= 1 && x["b"] >= 1) => z >= 1;
  forall (a in Arcs) x[a.o] >= -3;
}
