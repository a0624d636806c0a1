"""Cases for enumerate.py: OPL model text and the same problem in Python.

A case is a dict:
  name   file stem (also the regression test's name)
  mod    OPL model text; dat: .dat text or None
  vars   [(name, keys or None, domain)], finite domains that contain every
         value the model allows (the model bounds its variables too)
  feas   assignment -> bool; obj: assignment -> number; sense: "max"/"min"
  expect (status, objective) instead of enumeration (unbounded models)
"""


def R(a, b):
    return list(range(a, b + 1))


def c_div(a, b):
    """Integer quotient truncated toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def c_mod(a, b):
    return a - b * c_div(a, b)


CASES = []


def case(name, mod, vars, feas, obj, sense="max", dat=None, **kw):
    CASES.append(dict(name=name, mod=mod, dat=dat, vars=vars, feas=feas, obj=obj, sense=sense, **kw))


# ---------------------------------------------------------------- ranges
case("range_from_zero", """
range R = 0..3;
dvar int x[R];
maximize sum(i in R) (i + 1) * x[i];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= 2;
  sum(i in R) x[i] <= 5;
  x[0] + x[3] <= 2;
}
""", [("x", R(0, 3), R(0, 2))],
    lambda a: sum(a["x"].values()) <= 5 and a["x"][0] + a["x"][3] <= 2,
    lambda a: sum((i + 1) * a["x"][i] for i in R(0, 3)))

# A range whose start is a negated name. The variables are continuous in the
# box [0, 1]; a linear objective over a box is optimal at one of its corners,
# so enumerating the corners {0, 1} finds the optimum.
NEGATIVE_START_MOD = """int n = %s;
range R = -n..n;
dvar float+ x[R];
maximize sum(i in R) i * x[i];
subject to {
  forall(i in R) x[i] <= 1;
}
"""

case("range_negative_start", NEGATIVE_START_MOD % "2", [("x", R(-2, 2), [0, 1])],
     lambda a: True, lambda a: sum(i * a["x"][i] for i in R(-2, 2)))

case("range_negative_start_from_data", NEGATIVE_START_MOD % "...", [("x", R(-3, 3), [0, 1])],
     lambda a: True, lambda a: sum(i * a["x"][i] for i in R(-3, 3)), dat="n = 3;\n")

case("dependent_range_pairs", """
int n = 4;
float w[1..4] = [3, 5, 4, 1];
dvar boolean y[1..n];
maximize sum(i in 1..n) w[i] * y[i];
subject to {
  forall(i in 1..n, j in i+1..n : (j - i) mod 2 == 1)
    conflict: y[i] + y[j] <= 1;
}
""", [("y", R(1, 4), [0, 1])],
    lambda a: all(a["y"][i] + a["y"][j] <= 1 for i in R(1, 4) for j in R(i + 1, 4) if (j - i) % 2 == 1),
    lambda a: sum(w * a["y"][i] for i, w in zip(R(1, 4), [3, 5, 4, 1])))

case("dependent_range_no_filter", """
range N = 1..4;
dvar boolean y[N];
maximize sum(i in N) i * y[i];
subject to {
  forall(i in N, j in i+1..4) y[i] + y[j] <= 1;
}
""", [("y", R(1, 4), [0, 1])],
    lambda a: sum(a["y"].values()) <= 1,
    lambda a: sum(i * a["y"][i] for i in R(1, 4)))

case("dependent_range_from_zero", """
range T = 0..3;
dvar int x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= 0;
  forall(t in T) x[t] <= 3;
  forall(s in T, t in s+1..3) x[s] + x[t] >= t - s;
}
""", [("x", R(0, 3), R(0, 3))],
    lambda a: all(a["x"][s] + a["x"][t] >= t - s for s in R(0, 3) for t in R(s + 1, 3)),
    lambda a: sum(a["x"].values()), sense="min")

case("lag_filter_guard", """
range T = 1..4;
int d[T] = [2, 0, 3, 1];
dvar int stock[T];
dvar int make[T];
minimize sum(t in T) (3 * make[t] + stock[t]);
subject to {
  forall(t in T) stock[t] >= 0;
  forall(t in T) make[t] >= 0;
  forall(t in T) make[t] <= 2;
  forall(t in T) stock[t] <= 3;
  first: stock[1] == make[1] - d[1];
  forall(t in T : t > 1) balance: stock[t] == stock[t-1] + make[t] - d[t];
}
""", [("stock", R(1, 4), R(0, 3)), ("make", R(1, 4), R(0, 2))],
    lambda a: a["stock"][1] == a["make"][1] - 2 and all(
        a["stock"][t] == a["stock"][t - 1] + a["make"][t] - [2, 0, 3, 1][t - 1] for t in R(2, 4)),
    lambda a: sum(3 * a["make"][t] + a["stock"][t] for t in R(1, 4)), sense="min")

# ---------------------------------------------------------------- sets of strings
case("string_set_inline_costs", """
{string} S = {"a", "b", "c"};
float cost[S] = [2, 3, 1];
dvar int x[S];
minimize sum(s in S) cost[s] * x[s];
subject to {
  forall(s in S) x[s] >= 0;
  forall(s in S) x[s] <= 3;
  sum(s in S) x[s] >= 4;
  x["c"] <= 2;
}
""", [("x", ["a", "b", "c"], R(0, 3))],
    lambda a: sum(a["x"].values()) >= 4 and a["x"]["c"] <= 2,
    lambda a: 2 * a["x"]["a"] + 3 * a["x"]["b"] + a["x"]["c"], sense="min")

KNAP_ITEMS = ["p", "q", "r", "s"]
case("knapsack_dat", """
{string} Items = ...;
float value[Items] = ...;
float weight[Items] = ...;
float cap = ...;
dvar boolean take[Items];
maximize sum(i in Items) value[i] * take[i];
subject to {
  capacity: sum(i in Items) weight[i] * take[i] <= cap;
}
""", [("take", KNAP_ITEMS, [0, 1])],
    lambda a: sum(w * a["take"][i] for i, w in zip(KNAP_ITEMS, [5, 4, 3, 1])) <= 8,
    lambda a: sum(v * a["take"][i] for i, v in zip(KNAP_ITEMS, [10, 7, 5, 3])),
    dat="""
Items = {"p", "q", "r", "s"};
value = [10, 7, 5, 3];
weight = [5, 4, 3, 1];
cap = 8;
""")

# ---------------------------------------------------------------- data from .dat
PLANTS = ["north", "south"]
PCOST = {"north": 3, "south": 2}
PCAP = {("north", 1): 3, ("north", 2): 1, ("south", 1): 1, ("south", 2): 2}
DEMAND = {1: 3, 2: 2}
case("nested_array_dat", """
int n = ...;
range Periods = 1..n;
{string} Plants = ...;
int cost[Plants] = ...;
int demand[Periods] = ...;
int capacity[Plants][Periods] = ...;
dvar int x[Plants][Periods];
minimize sum(p in Plants, t in Periods) cost[p] * x[p][t];
subject to {
  forall(p in Plants, t in Periods) x[p][t] >= 0;
  forall(p in Plants, t in Periods) limit: x[p][t] <= capacity[p][t];
  forall(t in Periods) meet: sum(p in Plants) x[p][t] >= demand[t];
}
""", [("x", [(p, t) for p in PLANTS for t in (1, 2)], R(0, 3))],
    lambda a: all(a["x"][k] <= PCAP[k] for k in PCAP) and all(
        sum(a["x"][(p, t)] for p in PLANTS) >= DEMAND[t] for t in (1, 2)),
    lambda a: sum(PCOST[p] * a["x"][(p, t)] for p in PLANTS for t in (1, 2)), sense="min",
    dat="""
n = 2;
Plants = {"north", "south"};
cost = [3, 2];
demand = [3, 2];
capacity = [[3, 1], [1, 2]];
""")

case("range_from_zero_dat_array", """
range T = 0..2;
int d[T] = ...;
dvar int x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= d[t];
  forall(t in T) x[t] <= 5;
  x[0] >= 2 * d[2] - 5;
}
""", [("x", R(0, 2), R(0, 5))],
    lambda a: a["x"][0] >= 1 and a["x"][1] >= 2 and a["x"][2] >= 4 and a["x"][0] >= 3,
    lambda a: sum(a["x"].values()), sense="min",
    dat="d = [1, 2, 4];\n")

case("explicit_range_from_zero_inline", """
float p[0..2] = [5, 6, 7];
dvar int x[0..2];
maximize sum(i in 0..2) p[i] * x[i];
subject to {
  forall(i in 0..2) x[i] >= 0;
  sum(i in 0..2) x[i] <= 2;
  x[2] <= 1;
}
""", [("x", R(0, 2), R(0, 2))],
    lambda a: sum(a["x"].values()) <= 2 and a["x"][2] <= 1,
    lambda a: 5 * a["x"][0] + 6 * a["x"][1] + 7 * a["x"][2])

case("label_map_dat", """
{string} S = ...;
float price[S] = ...;
dvar int x[S];
maximize sum(s in S) price[s] * x[s];
subject to {
  forall(s in S) x[s] >= 0;
  forall(s in S) x[s] <= 2;
  sum(s in S) x[s] <= 3;
}
""", [("x", ["u", "v", "w"], R(0, 2))],
    lambda a: sum(a["x"].values()) <= 3,
    lambda a: 4 * a["x"]["u"] + 1 * a["x"]["v"] + 3 * a["x"]["w"],
    dat="""
S = {"u", "v", "w"};
price = #["v": 1, "w": 3, "u": 4]#;
""")

case("label_rows_dat", """
{string} S = ...;
range K = 1..2;
int gain[S][K] = ...;
dvar boolean y[S][K];
maximize sum(s in S, k in K) gain[s][k] * y[s][k];
subject to {
  forall(s in S) one: sum(k in K) y[s][k] <= 1;
  forall(k in K) sum(s in S) y[s][k] <= 1;
}
""", [("y", [(s, k) for s in ("a", "b") for k in (1, 2)], [0, 1])],
    lambda a: all(a["y"][(s, 1)] + a["y"][(s, 2)] <= 1 for s in ("a", "b")) and all(
        a["y"][("a", k)] + a["y"][("b", k)] <= 1 for k in (1, 2)),
    lambda a: sum({("a", 1): 5, ("a", 2): 4, ("b", 1): 6, ("b", 2): 1}[k] * v for k, v in a["y"].items()),
    dat="""
S = {"a", "b"};
gain = #["a": [5, 4], "b": [6, 1]]#;
""")

# ---------------------------------------------------------------- tuples
ARCS = [("s", "a", 2), ("s", "b", 4), ("a", "b", 1), ("a", "t", 5), ("b", "t", 1)]
case("tuple_shortest_path", """
tuple Arc { string o; string d; int c; }
{string} N = {"s", "a", "b", "t"};
{Arc} A = {<"s","a",2>, <"s","b",4>, <"a","b",1>, <"a","t",5>, <"b","t",1>};
dvar boolean f[A];
minimize sum(a in A) a.c * f[a];
subject to {
  forall(n in N : n != "s" && n != "t")
    flow: sum(a in A : a.d == n) f[a] == sum(a in A : a.o == n) f[a];
  leave: sum(a in A : a.o == "s") f[a] == 1;
  arrive: sum(a in A : a.d == "t") f[a] == 1;
}
""", [("f", ARCS, [0, 1])],
    lambda a: all(sum(a["f"][x] for x in ARCS if x[1] == n) == sum(a["f"][x] for x in ARCS if x[0] == n)
                  for n in ("a", "b")) and sum(a["f"][x] for x in ARCS if x[0] == "s") == 1 and sum(
        a["f"][x] for x in ARCS if x[1] == "t") == 1,
    lambda a: sum(x[2] * a["f"][x] for x in ARCS), sense="min")

PAIRS = [("x", "u"), ("x", "v"), ("y", "u"), ("y", "v")]
PCOSTS = {("x", "u"): 4, ("x", "v"): 2, ("y", "u"): 3, ("y", "v"): 5}
ASSIGN_MOD = """
tuple Pair { string a; string b; }
{string} L = {"x", "y"};
{string} Rt = {"u", "v"};
{Pair} Pairs = ...;
float cost[Pairs] = ...;
dvar boolean y[Pairs];
minimize sum(p in Pairs) cost[p] * y[p];
subject to {
  forall(l in L) sum(p in Pairs : p.a == l) y[p] == 1;
  forall(r in Rt) sum(p in Pairs : p.b == r) y[p] <= 1;
}
"""


def assign_feas(a):
    return all(sum(a["y"][p] for p in PAIRS if p[0] == l) == 1 for l in "xy") and all(
        sum(a["y"][p] for p in PAIRS if p[1] == r) <= 1 for r in "uv")


case("tuple_keyed_map_dat", ASSIGN_MOD, [("y", PAIRS, [0, 1])], assign_feas,
     lambda a: sum(PCOSTS[p] * a["y"][p] for p in PAIRS), sense="min",
     dat="""
Pairs = {<"x","u">, <"x","v">, <"y","u">, <"y","v">};
cost = #[<"x","u">: 4, <"y","v">: 5, <"x","v">: 2, <"y","u">: 3]#;
""")

case("tuple_indexed_list_dat", ASSIGN_MOD, [("y", PAIRS, [0, 1])], assign_feas,
     lambda a: sum(PCOSTS[p] * a["y"][p] for p in PAIRS), sense="min",
     dat="""
Pairs = {<"x","u">, <"x","v">, <"y","u">, <"y","v">};
cost = [4, 2, 3, 5];
""")

case("tuple_int_fields_dat", """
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
""", [("start", [(1, 2, 2), (2, 1, 2), (3, 2, 4)], R(0, 6)), ("late", [(1, 2, 2), (2, 1, 2), (3, 2, 4)], [0, 1])],
    lambda a: a["start"][(2, 1, 2)] >= a["start"][(1, 2, 2)] + 2 and a["start"][(3, 2, 4)] >= a["start"][
        (1, 2, 2)] + 2 and a["start"][(3, 2, 4)] >= a["start"][(2, 1, 2)] + 1 and all(
        a["start"][j] + j[1] <= j[2] + 6 * a["late"][j] for j in [(1, 2, 2), (2, 1, 2), (3, 2, 4)]),
    lambda a: sum(a["late"].values()), sense="min",
    dat="Jobs = {<1, 2, 2>, <2, 1, 2>, <3, 2, 4>};\n")

# ---------------------------------------------------------------- arithmetic
case("div_mod_filters", """
range R = 1..6;
dvar boolean y[R];
maximize sum(i in R) i * y[i];
subject to {
  forall(i in R : i mod 3 == 0) y[i] == 0;
  sum(i in R : i div 2 == 1) y[i] <= 1;
}
""", [("y", R(1, 6), [0, 1])],
    lambda a: a["y"][3] == 0 and a["y"][6] == 0 and a["y"][2] + a["y"][3] <= 1,
    lambda a: sum(i * a["y"][i] for i in R(1, 6)))

case("div_mod_negative", """
int a = -7;
dvar int x;
maximize (a div 2) * x + (a mod 2);
subject to {
  x >= -4;
  x <= 5;
}
""", [("x", None, R(-4, 5))], lambda a: True,
    lambda a: c_div(-7, 2) * a["x"] + c_mod(-7, 2))

case("conditional_coefficient", """
int n = 3;
float w[1..3] = [2, -1, 4];
dvar int x[1..3];
maximize sum(i in 1..3) ((w[i] > 0) ? w[i] : 0) * x[i] - sum(i in 1..3) x[i];
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= n;
}
""", [("x", R(1, 3), R(0, 3))], lambda a: True,
    lambda a: sum(max(w, 0) * a["x"][i] for i, w in zip(R(1, 3), [2, -1, 4])) - sum(a["x"].values()))

case("objective_constant_minimize", """
dvar int x;
dvar int y;
minimize 2 * x - 3 * y + 10;
subject to {
  x >= 0; y >= 0; x <= 4; y <= 4;
  x + y >= 3;
  y - x <= 1;
}
""", [("x", None, R(0, 4)), ("y", None, R(0, 4))],
    lambda a: a["x"] + a["y"] >= 3 and a["y"] - a["x"] <= 1,
    lambda a: 2 * a["x"] - 3 * a["y"] + 10, sense="min")

# ---------------------------------------------------------------- != and bounds
case("not_equal_ints", """
dvar int x;
dvar int y;
maximize 2 * x + y;
subject to {
  x >= 0; y >= 0; x <= 3; y <= 3;
  x != y;
  x != 3;
  x + y != 5;
}
""", [("x", None, R(0, 3)), ("y", None, R(0, 3))],
    lambda a: a["x"] != a["y"] and a["x"] != 3 and a["x"] + a["y"] != 5,
    lambda a: 2 * a["x"] + a["y"])

case("not_equal_in_forall", """
range I = 1..3;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 1;
  forall(i in I) x[i] <= 3;
  forall(i in I, j in I : i < j) x[i] != x[j];
}
""", [("x", R(1, 3), R(1, 3))],
    lambda a: len(set(a["x"].values())) == 3,
    lambda a: sum(a["x"].values()), sense="min")

case("bound_on_one_element_only", """
range I = 1..2;
dvar int x[I];
dvar int z;
maximize x[2] + z;
subject to {
  x[1] <= 5;
  forall(i in I) x[i] >= 0;
  x[2] <= 9;
  forall(i in 1..3 : i > 5) z <= 1;
  z <= 7;
  z >= 0;
}
""", [("x", [1, 2], R(0, 9)), ("z", None, R(0, 7))],
    lambda a: a["x"][1] <= 5, lambda a: a["x"][2] + a["z"])

# ---------------------------------------------------------------- counts of comparisons
CNT = R(1, 4)
case("count_at_least", """
range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  sum(i in I) (x[i] >= 2) >= 3;
}
""", [("x", CNT, R(0, 3))],
    lambda a: sum(v >= 2 for v in a["x"].values()) >= 3,
    lambda a: sum(a["x"].values()), sense="min")

case("count_at_most", """
range I = 1..4;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  sum(i in I) (x[i] >= 2) <= 1;
}
""", [("x", CNT, R(0, 3))],
    lambda a: sum(v >= 2 for v in a["x"].values()) <= 1,
    lambda a: sum(a["x"].values()))

case("count_equalities_at_most", """
range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 1;
  forall(i in I) x[i] <= 3;
  sum(i in I) (x[i] == 1) <= 1;
}
""", [("x", CNT, R(1, 3))],
    lambda a: sum(v == 1 for v in a["x"].values()) <= 1,
    lambda a: sum(a["x"].values()), sense="min")

case("count_strict_and_fraction", """
range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  sum(i in I) (x[i] > 1) > 2.5;
  sum(i in I) (x[i] < 3) >= 4;
}
""", [("x", CNT, R(0, 3))],
    lambda a: sum(v > 1 for v in a["x"].values()) >= 3 and all(v < 3 for v in a["x"].values()),
    lambda a: sum(a["x"].values()), sense="min")

case("count_exactly_with_filter", """
range I = 1..5;
dvar boolean y[I];
dvar int x[I];
maximize sum(i in I) i * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I : i mod 2 == 1) (x[i] >= 1) == 2;
  sum(i in I) x[i] <= 6;
}
""", [("x", R(1, 5), R(0, 2))],
    lambda a: sum(a["x"][i] >= 1 for i in (1, 3, 5)) == 2 and sum(a["x"].values()) <= 6,
    lambda a: sum(i * a["x"][i] for i in R(1, 5)))

case("count_in_forall", """
range I = 1..3;
range J = 1..3;
dvar int x[I][J];
minimize sum(i in I, j in J) x[i][j];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 3;
  forall(i in I) rows: sum(j in J) (x[i][j] >= i) >= 2;
}
""", [("x", [(i, j) for i in R(1, 3) for j in R(1, 3)], R(0, 3))],
    lambda a: all(sum(a["x"][(i, j)] >= i for j in R(1, 3)) >= 2 for i in R(1, 2)) and sum(
        a["x"][(3, j)] >= 3 for j in R(1, 3)) >= 2,
    lambda a: sum(a["x"].values()), sense="min")

case("reified_cardinality", """
range I = 1..3;
dvar int x[I];
dvar boolean z;
maximize 5 * z - sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  z == (sum(i in I) (x[i] >= 2) >= 2);
}
""", [("x", R(1, 3), R(0, 2)), ("z", None, [0, 1])],
    lambda a: a["z"] == int(sum(v >= 2 for v in a["x"].values()) >= 2),
    lambda a: 5 * a["z"] - sum(a["x"].values()))

case("reified_cardinality_fractional", """
range I = 1..3;
dvar int x[I];
dvar boolean z;
maximize 5 * z - sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  z == (sum(i in I) (x[i] >= 1) >= 1.5);
}
""", [("x", R(1, 3), R(0, 2)), ("z", None, [0, 1])],
    lambda a: a["z"] == int(sum(v >= 1 for v in a["x"].values()) >= 2),
    lambda a: 5 * a["z"] - sum(a["x"].values()))

# ---------------------------------------------------------------- booleans tied to comparisons
case("bool_tied_ge", """
dvar int x;
dvar boolean b;
maximize 10 * b - x;
subject to {
  x >= 0; x <= 10;
  b == (x >= 4);
}
""", [("x", None, R(0, 10)), ("b", None, [0, 1])],
    lambda a: a["b"] == int(a["x"] >= 4), lambda a: 10 * a["b"] - a["x"])

case("bool_tied_gt", """
dvar int x;
dvar boolean b;
maximize 10 * b - x;
subject to {
  x >= 0; x <= 10;
  b == (x > 4);
}
""", [("x", None, R(0, 10)), ("b", None, [0, 1])],
    lambda a: a["b"] == int(a["x"] > 4), lambda a: 10 * a["b"] - a["x"])

case("bool_tied_eq_forced_zero", """
dvar int x;
dvar boolean b;
maximize 10 * b + x;
subject to {
  x >= 0; x <= 5;
  b == (x == 3);
}
""", [("x", None, R(0, 5)), ("b", None, [0, 1])],
    lambda a: a["b"] == int(a["x"] == 3), lambda a: 10 * a["b"] + a["x"])

case("bool_tied_eq_forced_one", """
dvar int x;
dvar boolean b;
minimize 10 * b - x;
subject to {
  x >= 0; x <= 3;
  b == (x == 3);
}
""", [("x", None, R(0, 3)), ("b", None, [0, 1])],
    lambda a: a["b"] == int(a["x"] == 3), lambda a: 10 * a["b"] - a["x"], sense="min")

case("bool_tied_eq_at_bound", """
dvar int x;
dvar boolean b;
maximize x + 3 * b;
subject to {
  x >= 0; x <= 10;
  b == (x == 0);
}
""", [("x", None, R(0, 10)), ("b", None, [0, 1])],
    lambda a: a["b"] == int(a["x"] == 0), lambda a: a["x"] + 3 * a["b"])

case("bool_tied_negated", """
dvar int x;
dvar boolean b;
maximize 4 * b + x;
subject to {
  x >= 0; x <= 6;
  b == ((x >= 3) == false);
}
""", [("x", None, R(0, 6)), ("b", None, [0, 1])],
    lambda a: a["b"] == int(not a["x"] >= 3), lambda a: 4 * a["b"] + a["x"])

case("bool_tied_in_forall", """
range I = 1..3;
int t[I] = [2, 3, 1];
dvar int x[I];
dvar boolean hit[I];
maximize sum(i in I) (4 * hit[i] - x[i]);
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  forall(i in I) hit[i] == (x[i] >= t[i]);
  sum(i in I) hit[i] <= 2;
}
""", [("x", R(1, 3), R(0, 3)), ("hit", R(1, 3), [0, 1])],
    lambda a: all(a["hit"][i] == int(a["x"][i] >= [2, 3, 1][i - 1]) for i in R(1, 3)) and sum(
        a["hit"].values()) <= 2,
    lambda a: sum(4 * a["hit"][i] - a["x"][i] for i in R(1, 3)))

# ---------------------------------------------------------------- implications
XY = [("x", None, R(0, 10)), ("y", None, R(0, 10))]
BOX = "  x >= 0; x <= 10; y >= 0; y <= 10;\n"


def impl(name, body, feas, obj, sense="max", vars=XY, decl="dvar int x;\ndvar int y;\n", objtxt=None):
    case(name, decl + objtxt + "subject to {\n" + BOX + body + "}\n", vars, feas, obj, sense)


impl("implies_eq_antecedent", "  x == 3 => y <= 5;\n  x <= 3;\n",
     lambda a: a["x"] <= 3 and (a["x"] != 3 or a["y"] <= 5), lambda a: a["y"] + 2 * a["x"],
     objtxt="maximize y + 2 * x;\n")
impl("implies_eq_consequent", "  y >= 6 => x == 3;\n",
     lambda a: a["y"] < 6 or a["x"] == 3, lambda a: 3 * a["y"] + a["x"],
     objtxt="maximize 3 * y + x;\n")
impl("implies_strict_antecedent", "  x < 2 => y >= 4;\n",
     lambda a: not a["x"] < 2 or a["y"] >= 4, lambda a: a["x"] + a["y"], sense="min",
     objtxt="minimize x + y;\n")
impl("implies_strict_antecedent_gt", "  x > 7 => y <= 2;\n",
     lambda a: not a["x"] > 7 or a["y"] <= 2, lambda a: a["x"] + a["y"],
     objtxt="maximize x + y;\n")
impl("implies_ge_antecedent_at_threshold", "  x >= 5 => y <= 1;\n  x <= 5;\n",
     lambda a: a["x"] <= 5 and (a["x"] < 5 or a["y"] <= 1), lambda a: 2 * a["x"] + a["y"],
     objtxt="maximize 2 * x + y;\n")
impl("implies_strict_consequent", "  y >= 8 => x > 5;\n",
     lambda a: a["y"] < 8 or a["x"] > 5, lambda a: a["y"] - a["x"],
     objtxt="maximize y - x;\n")
impl("implies_strict_consequent_relaxed", "  y >= 8 => x > 5;\n",
     lambda a: a["y"] < 8 or a["x"] > 5, lambda a: -a["y"] - a["x"],
     objtxt="maximize -y - x;\n")
impl("implies_lt_consequent", "  x >= 3 => y < 4;\n",
     lambda a: a["x"] < 3 or a["y"] < 4, lambda a: a["x"] + a["y"],
     objtxt="maximize x + y;\n")
impl("implies_and_consequent", "  x >= 1 => (y >= 2 && y <= 3);\n",
     lambda a: a["x"] < 1 or 2 <= a["y"] <= 3, lambda a: a["x"] + 2 * a["y"],
     objtxt="maximize x + 2 * y;\n")
impl("implies_or_antecedent", "  (x >= 8 || y >= 8) => x + y <= 9;\n",
     lambda a: not (a["x"] >= 8 or a["y"] >= 8) or a["x"] + a["y"] <= 9, lambda a: a["x"] + a["y"],
     objtxt="maximize x + y;\n")
impl("implies_or_consequent", "  x >= 1 => (y == 0 || y == 10);\n  y <= 9 + x;\n  x <= 1;\n",
     lambda a: (a["x"] < 1 or a["y"] in (0, 10)) and a["y"] <= 9 + a["x"] and a["x"] <= 1,
     lambda a: a["y"] - 3 * a["x"], sense="min", objtxt="minimize y - 3 * x;\n")
impl("implies_not_antecedent", "  !(x >= 3) => y >= 2;\n",
     lambda a: a["x"] >= 3 or a["y"] >= 2, lambda a: a["x"] + a["y"], sense="min",
     objtxt="minimize x + y;\n")
impl("implies_not_eq_consequent", "  y >= 1 => !(x == 2);\n  x <= 2;\n",
     lambda a: a["x"] <= 2 and (a["y"] < 1 or a["x"] != 2), lambda a: 2 * a["x"] + a["y"],
     objtxt="maximize 2 * x + y;\n")
impl("implies_neq_antecedent", "  x != 4 => y <= 3;\n",
     lambda a: a["x"] == 4 or a["y"] <= 3, lambda a: a["x"] + a["y"],
     objtxt="maximize x + y;\n")
impl("implies_bool_var", "  b == 1 => x + y <= 4;\n  b == 0 => x <= 1;\n",
     lambda a: (a["b"] == 0 or a["x"] + a["y"] <= 4) and (a["b"] == 1 or a["x"] <= 1),
     lambda a: 3 * a["x"] + a["y"], vars=XY + [("b", None, [0, 1])],
     decl="dvar int x;\ndvar int y;\ndvar boolean b;\n", objtxt="maximize 3 * x + y;\n")
impl("implies_infeasible", "  x >= 0 => y >= 11;\n",
     lambda a: a["y"] >= 11, lambda a: a["x"], objtxt="maximize x;\n")

case("implies_in_forall_filtered", """
range I = 1..4;
dvar int x[I];
dvar boolean open[I];
maximize sum(i in I) x[i] - 3 * sum(i in I) open[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 4;
  forall(i in I : i != 2) link: open[i] == 0 => x[i] <= 1;
  forall(i in I) x[i] >= 3 => open[i] == 1;
}
""", [("x", R(1, 4), R(0, 4)), ("open", R(1, 4), [0, 1])],
    lambda a: all(a["open"][i] == 1 or a["x"][i] <= 1 for i in (1, 3, 4)) and all(
        a["x"][i] < 3 or a["open"][i] == 1 for i in R(1, 4)),
    lambda a: sum(a["x"].values()) - 3 * sum(a["open"].values()))

case("implies_dependent_forall", """
range I = 1..3;
dvar int s[I];
maximize sum(i in I) s[i];
subject to {
  forall(i in I) s[i] >= 0;
  forall(i in I) s[i] <= 3;
  forall(i in I, j in i+1..3) s[i] >= 2 => s[j] <= 1;
}
""", [("s", R(1, 3), R(0, 3))],
    lambda a: all(a["s"][i] < 2 or a["s"][j] <= 1 for i in R(1, 3) for j in R(i + 1, 3)),
    lambda a: sum(a["s"].values()))

# ---------------------------------------------------------------- statuses
case("infeasible_count", """
range I = 1..3;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  sum(i in I) (x[i] >= 1) >= 4;
}
""", [("x", R(1, 3), R(0, 1))], lambda a: False, lambda a: 0)

case("unbounded_int", """
dvar int x;
dvar int y;
maximize x - y;
subject to {
  x - y >= 1;
  y >= 0;
}
""", [], None, None, expect=("UNBOUNDED", None))

case("unbounded_minimize_float", """
dvar float x;
dvar float+ y;
minimize x + y;
subject to {
  x <= 4;
}
""", [], None, None, expect=("UNBOUNDED", None))

case("float_lp_vertex", """
dvar float+ x;
dvar float+ y;
maximize 3 * x + 2 * y;
subject to {
  x + y <= 4;
  x + 3 * y <= 6;
  x <= 3;
}
""", [], None, None, expect=("OPTIMAL", 11.0))

# ================================================================ round 2
case("bigm_bound_in_row",
    """
dvar float+ x;
dvar float+ y;
dvar boolean b;
maximize x - 10 * b;
subject to {
  x + y <= 3000000;
  b == (x >= 5);
}
""", [], None, None, expect=("OPTIMAL", 2999990.0))

case("bigm_bound_inside_forall", """
dvar int x;
dvar boolean b;
maximize x - 10 * b;
subject to {
  x >= 0;
  forall(i in 1..1) x <= 3000000;
  b == (x >= 5);
}
""", [], None, None, expect=("OPTIMAL", 2999990.0))

case("bigm_large_data_bound", """
float cap = ...;
dvar float+ x;
dvar boolean b;
maximize x - 10 * b;
subject to {
  x <= cap;
  x >= 5 => b == 1;
}
""", [], None, None, expect=("OPTIMAL", 2999990.0), dat="cap = 3000000;\n")

case("bigm_implication_unbounded_above", """
dvar float+ x;
dvar float+ y;
maximize y - x;
subject to {
  y <= 2500000;
  y >= 10 => x >= 2000000;
}
""", [], None, None, expect=("OPTIMAL", 500000.0))

case("count_in_objective", """
range I = 1..4;
dvar int x[I];
maximize sum(i in I) (x[i] >= 2) - sum(i in I) x[i] / 4;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  sum(i in I) x[i] <= 5;
}
""", [("x", R(1, 4), R(0, 3))],
    lambda a: sum(a["x"].values()) <= 5,
    lambda a: sum(v >= 2 for v in a["x"].values()) - sum(a["x"].values()) / 4)

case("sum_antecedent", """
range I = 1..3;
dvar int x[I];
dvar boolean y;
maximize sum(i in I) x[i] - 4 * y;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I) x[i] >= 4 => y == 1;
}
""", [("x", R(1, 3), R(0, 2)), ("y", None, [0, 1])],
    lambda a: sum(a["x"].values()) < 4 or a["y"] == 1,
    lambda a: sum(a["x"].values()) - 4 * a["y"])

case("bool_tied_sum", """
range I = 1..3;
dvar int x[I];
dvar boolean big;
maximize 3 * big - sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  big == (sum(i in I) x[i] >= 2);
}
""", [("x", R(1, 3), R(0, 2)), ("big", None, [0, 1])],
    lambda a: a["big"] == int(sum(a["x"].values()) >= 2),
    lambda a: 3 * a["big"] - sum(a["x"].values()))

case("int_set_inline", """
{int} K = {2, 5, 7};
float c[K] = [3, 1, 2];
dvar int x[K];
maximize sum(k in K) (c[k] + k) * x[k];
subject to {
  forall(k in K) x[k] >= 0;
  forall(k in K) x[k] <= 2;
  sum(k in K : k > 2) x[k] <= 3;
  x[2] + x[7] <= 3;
}
""", [("x", [2, 5, 7], R(0, 2))],
    lambda a: a["x"][5] + a["x"][7] <= 3 and a["x"][2] + a["x"][7] <= 3,
    lambda a: 5 * a["x"][2] + 6 * a["x"][5] + 9 * a["x"][7])

case("int_set_dat_2d_from_zero", """
range A = 0..1;
range B = 0..2;
int m[A][B] = ...;
dvar boolean y[A][B];
maximize sum(a in A, b in B) m[a][b] * y[a][b];
subject to {
  forall(a in A) sum(b in B) y[a][b] <= 1;
  forall(b in B) sum(a in A) y[a][b] <= 1;
}
""", [("y", [(a, b) for a in (0, 1) for b in (0, 1, 2)], [0, 1])],
    lambda a: all(sum(a["y"][(i, j)] for j in (0, 1, 2)) <= 1 for i in (0, 1)) and all(
        a["y"][(0, j)] + a["y"][(1, j)] <= 1 for j in (0, 1, 2)),
    lambda a: sum({(0, 0): 4, (0, 1): -1, (0, 2): 6, (1, 0): 5, (1, 1): 2, (1, 2): 7}[k] * v for k, v in a["y"].items()),
    dat="m = [[4, -1, 6], [5, 2, 7]];\n")

case("range_end_from_dat_expr", """
int n = ...;
range R = 1..n-1;
dvar int x[R];
maximize sum(i in R) x[i];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= i;
  sum(i in R) x[i] <= 2 * n;
}
""", [("x", R(1, 4), R(0, 4))],
    lambda a: all(a["x"][i] <= i for i in R(1, 4)) and sum(a["x"].values()) <= 10,
    lambda a: sum(a["x"].values()), dat="n = 5;\n")

case("nested_forall_and_sum", """
range I = 1..3;
dvar int x[I][I];
maximize sum(i in I) sum(j in I : j != i) (i * j) * x[i][j];
subject to {
  forall(i in I) forall(j in I) {
    x[i][j] >= 0;
    x[i][j] <= 1;
  }
  forall(i in I) outflow: sum(j in I) x[i][j] <= 1;
  forall(j in I) inflow: sum(i in I) x[i][j] <= 1;
  forall(i in I) x[i][i] == 0;
}
""", [("x", [(i, j) for i in R(1, 3) for j in R(1, 3)], [0, 1])],
    lambda a: all(sum(a["x"][(i, j)] for j in R(1, 3)) <= 1 for i in R(1, 3)) and all(
        sum(a["x"][(i, j)] for i in R(1, 3)) <= 1 for j in R(1, 3)) and all(a["x"][(i, i)] == 0 for i in R(1, 3)),
    lambda a: sum(i * j * a["x"][(i, j)] for i in R(1, 3) for j in R(1, 3) if i != j))

case("nested_subscript", """
range I = 1..4;
int succ[I] = [2, 3, 4, 1];
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  forall(i in I) x[succ[i]] >= x[i] + (i == 4 ? -3 : 1);
}
""", [("x", R(1, 4), R(0, 3))],
    lambda a: all(a["x"][[2, 3, 4, 1][i - 1]] >= a["x"][i] + (-3 if i == 4 else 1) for i in R(1, 4)),
    lambda a: sum(a["x"].values()), sense="min")

case("negation_and_division", """
dvar int x;
dvar int y;
maximize -(x - 2 * y) + x / 2;
subject to {
  x >= 0; x <= 6; y >= 0; y <= 3;
  -x + y >= -4;
  x - y >= 1;
}
""", [("x", None, R(0, 6)), ("y", None, R(0, 3))],
    lambda a: -a["x"] + a["y"] >= -4 and a["x"] - a["y"] >= 1,
    lambda a: -(a["x"] - 2 * a["y"]) + a["x"] / 2)

case("minl_maxl_data", """
int a = 4;
int b = 7;
dvar int x;
dvar int y;
maximize x + y;
subject to {
  x >= 0; y >= 0;
  x <= minl(a, b);
  y <= maxl(a, b) - a;
}
""", [("x", None, R(0, 7)), ("y", None, R(0, 7))],
    lambda a: a["x"] <= 4 and a["y"] <= 3, lambda a: a["x"] + a["y"])

case("string_2d_dat_with_filter", """
{string} W = ...;
{string} C = ...;
float cost[W][C] = ...;
int supply[W] = ...;
int demand[C] = ...;
dvar int ship[W][C];
minimize sum(w in W, c in C) cost[w][c] * ship[w][c];
subject to {
  forall(w in W, c in C) ship[w][c] >= 0;
  forall(w in W) sum(c in C) ship[w][c] <= supply[w];
  forall(c in C) sum(w in W) ship[w][c] >= demand[c];
  forall(w in W, c in C : cost[w][c] > 5) ship[w][c] == 0;
}
""", [("ship", [(w, c) for w in ("w1", "w2") for c in ("c1", "c2", "c3")], R(0, 3))],
    lambda a: all(sum(a["ship"][(w, c)] for c in ("c1", "c2", "c3")) <= {"w1": 3, "w2": 3}[w] for w in ("w1", "w2"))
    and all(sum(a["ship"][(w, c)] for w in ("w1", "w2")) >= {"c1": 2, "c2": 2, "c3": 1}[c] for c in ("c1", "c2", "c3"))
    and a["ship"][("w1", "c3")] == 0,
    lambda a: sum({("w1", "c1"): 1, ("w1", "c2"): 4, ("w1", "c3"): 6, ("w2", "c1"): 3, ("w2", "c2"): 2,
                   ("w2", "c3"): 5}[k] * v for k, v in a["ship"].items()), sense="min",
    dat="""
W = {"w1", "w2"};
C = {"c1", "c2", "c3"};
cost = [[1, 4, 6], [3, 2, 5]];
supply = [3, 3];
demand = [2, 2, 1];
""")

case("implication_float_vars", """
dvar float+ x;
dvar float+ y;
dvar boolean open;
maximize 2 * x + 3 * y - 5 * open;
subject to {
  x <= 4;
  y <= 3;
  open == 0 => y <= 0;
  x + y <= 6;
}
""", [], None, None, expect=("OPTIMAL", 10.0))

case("tuple_field_coeff_dat_map", """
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
""", [], None, None, expect=("OPTIMAL", 6.0), dat="""
Nodes = {"s", "a", "b", "t"};
Links = {<"s","a">, <"s","b">, <"a","b">, <"a","t">, <"b","t">};
cap = #[<"s","a">: 4, <"s","b">: 2, <"a","b">: 3, <"a","t">: 1, <"b","t">: 6]#;
""")

case("implies_count_consequent", """
range I = 1..4;
dvar boolean y[I];
dvar boolean z;
maximize sum(i in I) y[i] - 3 * z + 2 * z;
subject to {
  z == 0 => sum(i in I) y[i] <= 2;
  z == 1 => sum(i in I) (y[i] >= 1) <= 3;
}
""", [("y", R(1, 4), [0, 1]), ("z", None, [0, 1])],
    lambda a: (a["z"] == 1 or sum(a["y"].values()) <= 2) and (a["z"] == 0 or sum(a["y"].values()) <= 3),
    lambda a: sum(a["y"].values()) - a["z"])

# ================================================================ round 3
case("count_scope_filter_uses_forall_iterator", """
range T = 1..4;
dvar int x[T];
maximize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= 0;
  forall(t in T) x[t] <= 2;
  forall(t in T : t > 1) sum(s in T : s < t) (x[s] >= 1) <= 1;
}
""", [("x", R(1, 4), R(0, 2))],
    lambda a: all(sum(a["x"][s] >= 1 for s in R(1, t - 1)) <= 1 for t in R(2, 4)),
    lambda a: sum(a["x"].values()))

case("two_counts_same_iterator_name", """
range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in 1..2) (x[i] >= 1) >= 1;
  sum(i in 3..4) (x[i] >= 2) >= 2;
}
""", [("x", R(1, 4), R(0, 2))],
    lambda a: (a["x"][1] >= 1) + (a["x"][2] >= 1) >= 1 and (a["x"][3] >= 2) + (a["x"][4] >= 2) >= 2,
    lambda a: sum(a["x"].values()), sense="min")

case("count_lag_guarded", """
range T = 1..4;
dvar int x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= 0;
  forall(t in T) x[t] <= 3;
  sum(t in T : t > 1) (x[t] >= x[t-1] + 1) >= 3;
}
""", [("x", R(1, 4), R(0, 3))],
    lambda a: sum(a["x"][t] >= a["x"][t - 1] + 1 for t in R(2, 4)) >= 3,
    lambda a: sum(a["x"].values()), sense="min")

case("count_bound_is_parameter", """
int k = 2;
range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  sum(i in I) (x[i] >= 3) >= k;
  sum(i in I) (x[i] >= 1) >= k + 1;
}
""", [("x", R(1, 4), R(0, 3))],
    lambda a: sum(v >= 3 for v in a["x"].values()) >= 2 and sum(v >= 1 for v in a["x"].values()) >= 3,
    lambda a: sum(a["x"].values()), sense="min")

case("count_strictly_less", """
range I = 1..4;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  sum(i in I) (x[i] >= 1) < 2;
}
""", [("x", R(1, 4), R(0, 3))],
    lambda a: sum(v >= 1 for v in a["x"].values()) < 2,
    lambda a: sum(a["x"].values()))

case("reified_count_upper", """
range I = 1..3;
dvar int x[I];
dvar boolean z;
maximize sum(i in I) x[i] + 4 * z;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  z == (sum(i in I) (x[i] >= 1) <= 1);
}
""", [("x", R(1, 3), R(0, 2)), ("z", None, [0, 1])],
    lambda a: a["z"] == int(sum(v >= 1 for v in a["x"].values()) <= 1),
    lambda a: sum(a["x"].values()) + 4 * a["z"])

case("bool_tied_two_variables", """
dvar int x;
dvar int y;
dvar boolean b;
maximize 2 * b + x - y;
subject to {
  x >= 0; x <= 4; y >= 0; y <= 4;
  b == (x <= y);
  x + y == 5;
}
""", [("x", None, R(0, 4)), ("y", None, R(0, 4)), ("b", None, [0, 1])],
    lambda a: a["b"] == int(a["x"] <= a["y"]) and a["x"] + a["y"] == 5,
    lambda a: 2 * a["b"] + a["x"] - a["y"])

case("negated_comparison_top_level", """
dvar int x;
dvar int y;
maximize x + y;
subject to {
  x >= 0; x <= 5; y >= 0; y <= 5;
  (x >= 3) != true;
  (y <= 3) == 0;
  (x + y >= 4) == 1;
}
""", [("x", None, R(0, 5)), ("y", None, R(0, 5))],
    lambda a: a["x"] < 3 and a["y"] > 3 and a["x"] + a["y"] >= 4,
    lambda a: a["x"] + a["y"])

impl("implies_and_antecedent", "  (x >= 2 && y >= 2) => x + y <= 5;\n",
     lambda a: not (a["x"] >= 2 and a["y"] >= 2) or a["x"] + a["y"] <= 5, lambda a: a["x"] + a["y"],
     objtxt="maximize x + y;\n")
impl("implies_not_and_antecedent", "  !(x >= 2 && y >= 2) => x + y >= 15;\n",
     lambda a: (a["x"] >= 2 and a["y"] >= 2) or a["x"] + a["y"] >= 15, lambda a: a["x"] + a["y"], sense="min",
     objtxt="minimize x + y;\n")
impl("implies_eq_both_sides", "  x == 2 => y == 7;\n  x <= 2;\n",
     lambda a: a["x"] <= 2 and (a["x"] != 2 or a["y"] == 7), lambda a: 5 * a["x"] + a["y"],
     objtxt="maximize 5 * x + y;\n")
impl("implies_three_way_or", "  x >= 1 => (y == 1 || y == 4 || y == 9);\n  x >= 1;\n",
     lambda a: a["x"] >= 1 and a["y"] in (1, 4, 9), lambda a: a["y"] - a["x"],
     objtxt="maximize y - x;\n")
impl("implies_true_literal", "  true => x <= 4;\n",
     lambda a: a["x"] <= 4, lambda a: a["x"] + a["y"], objtxt="maximize x + y;\n")

case("implies_forall_sum_consequent", """
range I = 1..2;
range J = 1..3;
dvar boolean open[I];
dvar int x[I][J];
maximize sum(i in I, j in J) x[i][j] - 5 * sum(i in I) open[i];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 2;
  forall(i in I) open[i] == 0 => sum(j in J) x[i][j] <= 1;
}
""", [("x", [(i, j) for i in R(1, 2) for j in R(1, 3)], R(0, 2)), ("open", R(1, 2), [0, 1])],
    lambda a: all(a["open"][i] == 1 or sum(a["x"][(i, j)] for j in R(1, 3)) <= 1 for i in R(1, 2)),
    lambda a: sum(a["x"].values()) - 5 * sum(a["open"].values()))

case("negative_range", """
range R = -2..2;
dvar int x[R];
maximize sum(i in R) i * x[i];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= 1;
  sum(i in R) x[i] >= 3;
}
""", [("x", R(-2, 2), R(0, 1))],
    lambda a: sum(a["x"].values()) >= 3, lambda a: sum(i * a["x"][i] for i in R(-2, 2)))

case("script_name_clashes", """
int len = 4;
float str[1..2] = [1, 2];
dvar int model;
dvar int lambda;
maximize str[1] * model + str[2] * lambda;
subject to {
  model >= 0; lambda >= 0;
  model + lambda <= len;
  lambda <= 1;
}
""", [("model", None, R(0, 4)), ("lambda", None, R(0, 1))],
    lambda a: a["model"] + a["lambda"] <= 4, lambda a: a["model"] + 2 * a["lambda"])

case("unusual_strings", """
{string} S = {"a b", "it's", "\u00e9t\u00e9", "x\\\\y"};
float w[S] = [1, 2, 3, 4];
dvar boolean pick[S];
maximize sum(s in S) w[s] * pick[s];
subject to {
  sum(s in S) pick[s] <= 2;
  pick["it's"] + pick["x\\\\y"] <= 1;
}
""", [("pick", ["a b", "it's", "ete", "xy"], [0, 1])],
    lambda a: sum(a["pick"].values()) <= 2 and a["pick"]["it's"] + a["pick"]["xy"] <= 1,
    lambda a: a["pick"]["a b"] + 2 * a["pick"]["it's"] + 3 * a["pick"]["ete"] + 4 * a["pick"]["xy"])

case("three_d_dat", """
range A = 1..2;
range B = 1..2;
{string} C = ...;
int v[A][B][C] = ...;
dvar boolean y[A][B][C];
maximize sum(a in A, b in B, c in C) v[a][b][c] * y[a][b][c];
subject to {
  forall(a in A) sum(b in B, c in C) y[a][b][c] <= 1;
  forall(c in C) sum(a in A, b in B) y[a][b][c] <= 1;
}
""", [("y", [(a, b, c) for a in (1, 2) for b in (1, 2) for c in ("p", "q")], [0, 1])],
    lambda a: all(sum(a["y"][(i, j, c)] for j in (1, 2) for c in "pq") <= 1 for i in (1, 2)) and all(
        sum(a["y"][(i, j, c)] for i in (1, 2) for j in (1, 2)) <= 1 for c in "pq"),
    lambda a: sum({(1, 1, "p"): 3, (1, 1, "q"): 1, (1, 2, "p"): 2, (1, 2, "q"): 8,
                   (2, 1, "p"): 7, (2, 1, "q"): 9, (2, 2, "p"): 4, (2, 2, "q"): 6}[k] * v for k, v in a["y"].items()),
    dat="""
C = {"p", "q"};
v = [[[3, 1], [2, 8]], [[7, 9], [4, 6]]];
""")

case("empty_range_sum", """
int n = 0;
range R = 1..n;
dvar int x[R];
dvar int y;
maximize y + sum(i in R) x[i];
subject to {
  y >= 0;
  y <= 3 + sum(i in R) x[i];
  forall(i in R) x[i] <= 10;
}
""", [("y", None, R(0, 3))], lambda a: True, lambda a: a["y"])

case("map_data_over_range", """
range R = 1..3;
int d[R] = ...;
dvar int x[R];
minimize sum(r in R) x[r];
subject to {
  forall(r in R) x[r] >= d[r];
  forall(r in R) x[r] <= 9;
}
""", [("x", R(1, 3), R(0, 9))],
    lambda a: a["x"][1] >= 5 and a["x"][2] >= 0 and a["x"][3] >= 2,
    lambda a: sum(a["x"].values()), sense="min", dat="d = #[2: 0, 3: 2, 1: 5]#;\n")

case("nested_map_dat", """
{string} P = ...;
{string} Q = ...;
int g[P][Q] = ...;
dvar boolean y[P][Q];
maximize sum(p in P, q in Q) g[p][q] * y[p][q];
subject to {
  forall(p in P) sum(q in Q) y[p][q] <= 1;
  forall(q in Q) sum(p in P) y[p][q] <= 1;
}
""", [("y", [(p, q) for p in ("a", "b") for q in ("x", "y")], [0, 1])],
    lambda a: all(a["y"][(p, "x")] + a["y"][(p, "y")] <= 1 for p in "ab") and all(
        a["y"][("a", q)] + a["y"][("b", q)] <= 1 for q in "xy"),
    lambda a: sum({("a", "x"): 1, ("a", "y"): 5, ("b", "x"): 4, ("b", "y"): 6}[k] * v for k, v in a["y"].items()),
    dat="""
P = {"a", "b"};
Q = {"x", "y"};
g = #["a": #["y": 5, "x": 1]#, "b": #["x": 4, "y": 6]#]#;
""")

case("range_bound_parenthesised_and_div", """
int n = 7;
range R = 1..(n - 3);
range H = 1..n div 2;
dvar int x[R];
dvar int h[H];
maximize sum(i in R) x[i] + sum(j in H) h[j];
subject to {
  forall(i in R) x[i] >= 0;
  forall(i in R) x[i] <= 1;
  forall(j in H) h[j] >= 0;
  forall(j in H) h[j] <= 2;
}
""", [], None, None, expect=("OPTIMAL", 10.0))

case("fixed_charge", """
{string} F = {"f1", "f2", "f3"};
float fixed[F] = [5, 3, 4];
float unit[F] = [1, 3, 2];
int capF[F] = [4, 2, 3];
int demand = 5;
dvar boolean open[F];
dvar int q[F];
minimize sum(f in F) (fixed[f] * open[f] + unit[f] * q[f]);
subject to {
  forall(f in F) q[f] >= 0;
  forall(f in F) q[f] <= capF[f] * open[f];
  sum(f in F) q[f] >= demand;
}
""", [("open", ["f1", "f2", "f3"], [0, 1]), ("q", ["f1", "f2", "f3"], R(0, 4))],
    lambda a: all(a["q"][f] <= c * a["open"][f] for f, c in zip(["f1", "f2", "f3"], [4, 2, 3])) and sum(
        a["q"].values()) >= 5,
    lambda a: sum(fx * a["open"][f] + u * a["q"][f] for f, fx, u in zip(["f1", "f2", "f3"], [5, 3, 4], [1, 3, 2])),
    sense="min")

case("tuple_dvar_by_range", """
tuple Shift { string day; int len; }
{Shift} Shifts = {<"mon", 4>, <"tue", 6>};
range W = 1..2;
dvar boolean work[Shifts][W];
maximize sum(s in Shifts, w in W) (s.len + w) * work[s][w];
subject to {
  forall(s in Shifts) sum(w in W) work[s][w] <= 1;
  forall(w in W) sum(s in Shifts) s.len * work[s][w] <= 6;
}
""", [("work", [(s, w) for s in (("mon", 4), ("tue", 6)) for w in (1, 2)], [0, 1])],
    lambda a: all(sum(a["work"][(s, w)] for w in (1, 2)) <= 1 for s in (("mon", 4), ("tue", 6))) and all(
        sum(s[1] * a["work"][(s, w)] for s in (("mon", 4), ("tue", 6))) <= 6 for w in (1, 2)),
    lambda a: sum((k[0][1] + k[1]) * v for k, v in a["work"].items()))

# ================================================================ round 4
case("count_equals_variable_in_forall", """
range I = 1..2;
range J = 1..3;
dvar int x[I][J];
dvar int cnt[I];
maximize 3 * sum(i in I) cnt[i] - sum(i in I, j in J) x[i][j];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 2;
  forall(i in I) cnt[i] >= 0;
  forall(i in I) cnt[i] <= 2;
  forall(i in I) cnt[i] == sum(j in J) (x[i][j] >= i);
}
""", [("x", [(i, j) for i in R(1, 2) for j in R(1, 3)], R(0, 2)), ("cnt", R(1, 2), R(0, 2))],
    lambda a: all(a["cnt"][i] == sum(a["x"][(i, j)] >= i for j in R(1, 3)) for i in R(1, 2)),
    lambda a: 3 * sum(a["cnt"].values()) - sum(a["x"].values()))

case("comparison_in_arithmetic", """
dvar int x;
dvar int y;
maximize x + y;
subject to {
  x >= 0; x <= 5; y >= 0; y <= 5;
  3 * (x >= 3) + y <= 5;
}
""", [("x", None, R(0, 5)), ("y", None, R(0, 5))],
    lambda a: 3 * (a["x"] >= 3) + a["y"] <= 5, lambda a: a["x"] + a["y"])

case("reified_cardinality_in_forall", """
range I = 1..2;
range J = 1..3;
dvar int x[I][J];
dvar boolean full[I];
maximize 4 * sum(i in I) full[i] - sum(i in I, j in J) x[i][j];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 1;
  forall(i in I) full[i] == (sum(j in J) (x[i][j] >= 1) >= i + 1);
}
""", [("x", [(i, j) for i in R(1, 2) for j in R(1, 3)], R(0, 1)), ("full", R(1, 2), [0, 1])],
    lambda a: all(a["full"][i] == int(sum(a["x"][(i, j)] >= 1 for j in R(1, 3)) >= i + 1) for i in R(1, 2)),
    lambda a: 4 * sum(a["full"].values()) - sum(a["x"].values()))

case("bool_tied_eq_float", """
dvar float x;
dvar boolean b;
maximize 10 * b + x;
subject to {
  x >= 0; x <= 5;
  b == (x == 2.5);
}
""", [], None, None, expect=("OPTIMAL", 12.5))

case("sum_dependent_range", """
range I = 1..4;
int w[I][I] = [[0, 3, 1, 4], [0, 0, 5, 2], [0, 0, 0, 6], [0, 0, 0, 0]];
dvar boolean y[I][I];
maximize sum(i in I, j in i+1..4) w[i][j] * y[i][j];
subject to {
  forall(k in I) sum(i in I, j in i+1..4 : i == k || j == k) y[i][j] <= 1;
  forall(i in I, j in I : j <= i) y[i][j] == 0;
}
""", [("y", [(i, j) for i in R(1, 4) for j in R(i + 1, 4)], [0, 1])],
    lambda a: all(sum(v for (i, j), v in a["y"].items() if i == k or j == k) <= 1 for k in R(1, 4)),
    lambda a: sum({(1, 2): 3, (1, 3): 1, (1, 4): 4, (2, 3): 5, (2, 4): 2, (3, 4): 6}[k] * v
                  for k, v in a["y"].items()))

case("count_dependent_range", """
range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I, j in i+1..4) (x[i] + x[j] >= 3) >= 2;
}
""", [("x", R(1, 4), R(0, 2))],
    lambda a: sum(a["x"][i] + a["x"][j] >= 3 for i in R(1, 4) for j in R(i + 1, 4)) >= 2,
    lambda a: sum(a["x"].values()), sense="min")

case("count_dependent_range_in_forall", """
range I = 1..3;
dvar int x[I][I];
minimize sum(i in I, j in I) x[i][j];
subject to {
  forall(i in I, j in I) x[i][j] >= 0;
  forall(i in I, j in I) x[i][j] <= 1;
  forall(k in I) sum(j in k..3) (x[k][j] >= 1) >= 4 - k;
}
""", [("x", [(i, j) for i in R(1, 3) for j in R(1, 3)], R(0, 1))],
    lambda a: all(sum(a["x"][(k, j)] >= 1 for j in R(k, 3)) >= 4 - k for k in R(1, 3)),
    lambda a: sum(a["x"].values()), sense="min")

case("forall_body_mixed", """
range I = 1..3;
dvar int x[I];
dvar boolean on[I];
maximize sum(i in I) (x[i] - 2 * on[i]);
subject to {
  forall(i in I) {
    x[i] >= 0;
    x[i] <= 3;
    x[i] >= 2 => on[i] == 1;
    on[i] <= x[i];
  }
  sum(i in I) (x[i] >= 1) <= 2;
}
""", [("x", R(1, 3), R(0, 3)), ("on", R(1, 3), [0, 1])],
    lambda a: all((a["x"][i] < 2 or a["on"][i] == 1) and a["on"][i] <= a["x"][i] for i in R(1, 3)) and sum(
        v >= 1 for v in a["x"].values()) <= 2,
    lambda a: sum(a["x"][i] - 2 * a["on"][i] for i in R(1, 3)))

case("implication_tuple_forall", """
tuple E { string u; string v; int w; }
{E} Es = {<"a","b",3>, <"b","c",2>, <"a","c",4>};
{string} V = {"a", "b", "c"};
dvar boolean use[Es];
dvar boolean hub[V];
maximize sum(e in Es) e.w * use[e] - 3 * sum(n in V) hub[n];
subject to {
  forall(e in Es) use[e] == 1 => hub[e.u] == 1;
  forall(n in V) sum(e in Es : e.u == n || e.v == n) use[e] <= 2;
}
""", [("use", [("a", "b", 3), ("b", "c", 2), ("a", "c", 4)], [0, 1]), ("hub", ["a", "b", "c"], [0, 1])],
    lambda a: all(a["use"][e] == 0 or a["hub"][e[0]] == 1 for e in a["use"]) and all(
        sum(v for e, v in a["use"].items() if n in (e[0], e[1])) <= 2 for n in "abc"),
    lambda a: sum(e[2] * v for e, v in a["use"].items()) - 3 * sum(a["hub"].values()))

case("decimal_data", """
float c[1..3] = ...;
float lim = ...;
dvar int x[1..3];
maximize sum(i in 1..3) c[i] * x[i];
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= 3;
  sum(i in 1..3) c[i] * x[i] <= lim;
}
""", [("x", R(1, 3), R(0, 3))],
    lambda a: 0.1 * a["x"][1] + 0.25 * a["x"][2] + 1.5 * a["x"][3] <= 2.05 + 1e-9,
    lambda a: 0.1 * a["x"][1] + 0.25 * a["x"][2] + 1.5 * a["x"][3],
    dat="c = [0.1, 0.25, 1.5];\nlim = 2.05;\n")

case("empty_forall_body", """
range I = 1..2;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) {
  }
  forall(i in I) x[i] <= i;
}
""", [], None, None, expect=("OPTIMAL", 3.0))

# ================================================================ round 5: bounds feeding big-M
case("bounds_per_element_from_data", """
range I = 1..2;
int u[I] = [1, 100];
dvar int x[I];
dvar boolean b[I];
maximize sum(i in I) (x[i] - 5 * b[i]);
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= u[i];
  forall(i in I) b[i] == (x[i] >= 50);
}
""", [("x", [1, 2], R(0, 100)), ("b", [1, 2], [0, 1])],
    lambda a: a["x"][1] <= 1 and all(a["b"][i] == int(a["x"][i] >= 50) for i in (1, 2)),
    lambda a: sum(a["x"][i] - 5 * a["b"][i] for i in (1, 2)))

case("bounds_scaled_and_reversed", """
dvar int x;
dvar int y;
dvar int z;
dvar boolean p;
dvar boolean q;
dvar boolean r;
maximize x + y - z - 3 * p - 3 * q - 3 * r;
subject to {
  2 * x <= 40;
  x >= 0;
  30 >= y;
  y - 5 >= -5;
  -z >= -20;
  z >= 0;
  p == (x >= 12);
  q == (y >= 7);
  r == (z <= 9);
}
""", [], None, None, expect=("OPTIMAL", 41.0))

case("bounds_negative_and_equality", """
dvar int x;
dvar int y;
dvar boolean p;
dvar boolean q;
maximize 10 * p + 10 * q - x + y;
subject to {
  x >= -30;
  x <= -1;
  y == 7;
  p == (x <= -25);
  q == (y >= 7);
}
""", [("x", None, R(-30, -1)), ("y", None, [7]), ("p", None, [0, 1]), ("q", None, [0, 1])],
    lambda a: a["p"] == int(a["x"] <= -25) and a["q"] == int(a["y"] >= 7),
    lambda a: 10 * a["p"] + 10 * a["q"] - a["x"] + a["y"])

case("bounds_filtered_forall_not_collected", """
range I = 1..3;
dvar int x[I];
dvar boolean b[I];
maximize sum(i in I) x[i] - sum(i in I) b[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I : i <= 2) x[i] <= 5;
  x[3] <= 60;
  forall(i in I) b[i] == (x[i] >= 3);
}
""", [], None, None, expect=("OPTIMAL", 67.0))

case("bounds_from_dat_param_in_implication", """
int cap = ...;
range I = 1..2;
dvar int x[I];
dvar boolean y[I];
maximize sum(i in I) x[i] - 2 * sum(i in I) y[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= cap * i;
  forall(i in I) x[i] >= 1 => y[i] == 1;
  x[1] + x[2] <= 500;
}
""", [], None, None, expect=("OPTIMAL", 498.0), dat="cap = 400;\n")

case("implication_consequent_large_bound", """
range I = 1..2;
int u[I] = [10, 5000];
dvar int x[I];
dvar boolean y;
maximize x[1] + x[2] - 100 * y;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= u[i];
  y == 0 => x[2] <= 3000;
  y == 0 => x[1] + x[2] >= 3;
}
""", [], None, None, expect=("OPTIMAL", 4910.0))

# ================================================================ round 6: more data shapes
case("tuple_array_dat", """
tuple Item { int w; int v; }
range I = 1..3;
Item items[I] = ...;
int cap = ...;
dvar boolean take[I];
maximize sum(i in I) items[i].v * take[i];
subject to {
  sum(i in I) items[i].w * take[i] <= cap;
}
""", [("take", R(1, 3), [0, 1])],
    lambda a: 2 * a["take"][1] + 3 * a["take"][2] + 4 * a["take"][3] <= 6,
    lambda a: 3 * a["take"][1] + 4 * a["take"][2] + 6 * a["take"][3],
    dat="items = [<2, 3>, <3, 4>, <4, 6>];\ncap = 6;\n")

case("tuple_array_over_int_set_dat", """
tuple Item { int w; int v; }
{int} I = ...;
Item items[I] = ...;
int cap = ...;
dvar boolean take[I];
maximize sum(i in I) items[i].v * take[i];
subject to {
  sum(i in I) items[i].w * take[i] <= cap;
}
""", [("take", R(1, 3), [0, 1])],
    lambda a: 2 * a["take"][1] + 3 * a["take"][2] + 4 * a["take"][3] <= 6,
    lambda a: 3 * a["take"][1] + 4 * a["take"][2] + 6 * a["take"][3],
    dat="I = {1, 2, 3};\nitems = [<2, 3>, <3, 4>, <4, 6>];\ncap = 6;\n")

case("int_set_dat_order", """
{int} K = ...;
float c[K] = ...;
dvar int x[K];
maximize sum(k in K) c[k] * x[k];
subject to {
  forall(k in K) x[k] >= 0;
  forall(k in K) x[k] <= k;
  sum(k in K) x[k] <= 4;
}
""", [("x", [3, 1, 2], R(0, 3))],
    lambda a: all(a["x"][k] <= k for k in (3, 1, 2)) and sum(a["x"].values()) <= 4,
    lambda a: 1 * a["x"][3] + 5 * a["x"][1] + 2 * a["x"][2],
    dat="K = {3, 1, 2};\nc = [1, 5, 2];\n")

case("range_bounds_from_data", """
int s = ...;
int e = ...;
range R = s..e;
int d[R] = ...;
dvar int x[R];
minimize sum(r in R) r * x[r];
subject to {
  forall(r in R) x[r] >= d[r];
  forall(r in R) x[r] <= 5;
}
""", [("x", R(2, 4), R(0, 5))],
    lambda a: a["x"][2] >= 1 and a["x"][3] >= 0 and a["x"][4] >= 3,
    lambda a: sum(r * a["x"][r] for r in R(2, 4)), sense="min",
    dat="s = 2;\ne = 4;\nd = [1, 0, 3];\n")

case("map_over_range_from_zero", """
range T = 0..2;
int d[T] = ...;
dvar int x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T) x[t] >= d[t];
  forall(t in T) x[t] <= 9;
}
""", [("x", R(0, 2), R(0, 9))],
    lambda a: a["x"][0] >= 3 and a["x"][1] >= 4 and a["x"][2] >= 0,
    lambda a: sum(a["x"].values()), sense="min", dat="d = #[1: 4, 0: 3, 2: 0]#;\n")

case("data_filter_and_inline_2d", """
int m[1..2][1..3] = [[1, 0, 2], [0, 3, 0]];
dvar int x[1..2][1..3];
maximize sum(i in 1..2, j in 1..3) m[i][j] * x[i][j];
subject to {
  forall(i in 1..2, j in 1..3) x[i][j] >= 0;
  forall(i in 1..2, j in 1..3 : m[i][j] == 0) x[i][j] == 0;
  forall(i in 1..2) sum(j in 1..3 : m[i][j] > 0) x[i][j] <= i;
}
""", [], None, None, expect=("OPTIMAL", 8.0))

case("field_in_subscript", """
tuple Arc { string o; string d; int c; }
{string} N = {"s", "a", "b"};
{Arc} A = {<"s","a",3>, <"a","b",2>, <"s","b",4>};
dvar int pos[N];
minimize sum(n in N) pos[n];
subject to {
  forall(n in N) pos[n] >= 0;
  forall(n in N) pos[n] <= 10;
  forall(a in A) pos[a.d] >= pos[a.o] + a.c;
}
""", [("pos", ["s", "a", "b"], R(0, 10))],
    lambda a: all(a["pos"][d] >= a["pos"][o] + c for o, d, c in [("s", "a", 3), ("a", "b", 2), ("s", "b", 4)]),
    lambda a: sum(a["pos"].values()), sense="min")

case("tuple_literal_subscript", """
tuple Pair { string a; string b; }
{Pair} P = {<"x","u">, <"x","v">, <"y","u">};
float c[P] = [4, 2, 3];
dvar boolean y[P];
maximize sum(p in P) c[p] * y[p];
subject to {
  y[<"x","u">] + y[<"x","v">] <= 1;
  c[<"y","u">] * y[<"y","u">] <= 2;
}
""", [("y", ["xu", "xv", "yu"], [0, 1])],
    lambda a: a["y"]["xu"] + a["y"]["xv"] <= 1 and 3 * a["y"]["yu"] <= 2,
    lambda a: 4 * a["y"]["xu"] + 2 * a["y"]["xv"] + 3 * a["y"]["yu"])

case("comments_and_constant_objective", """
// a feasibility model written with a constant objective
/* block
   comment */
dvar int x;   // trailing
minimize 0;
subject to {
  x >= 2;   /* inline */ x <= 2;
}
""", [("x", None, [2])], lambda a: True, lambda a: 0, sense="min")

case("set_of_tuples_dat_float_field", """
tuple Opt { string name; float gain; int cost; }
{Opt} Opts = ...;
int budget = ...;
dvar boolean pick[Opts];
maximize sum(o in Opts) o.gain * pick[o];
subject to {
  sum(o in Opts) o.cost * pick[o] <= budget;
}
""", [("pick", [("a", 2.5, 3), ("b", 1.5, 2), ("c", 3.25, 4)], [0, 1])],
    lambda a: sum(o[2] * v for o, v in a["pick"].items()) <= 6,
    lambda a: sum(o[1] * v for o, v in a["pick"].items()),
    dat="""
Opts = {<"a", 2.5, 3>, <"b", 1.5, 2>, <"c", 3.25, 4>};
budget = 6;
""")

# ================================================================ round 7: statuses
case("infeasible_by_integrality", """
dvar int x;
maximize x;
subject to {
  2 * x == 1;
}
""", [], None, None, expect=("INFEASIBLE", None))

case("unbounded_integer_ray", """
dvar int x;
dvar int y;
maximize x;
subject to {
  x - 2 * y == 0;
  y >= 0;
}
""", [], None, None, expect=("UNBOUNDED", None))

case("infeasible_with_free_direction", """
dvar float x;
dvar float y;
maximize x;
subject to {
  y >= 1;
  y <= 0;
}
""", [], None, None, expect=("INFEASIBLE", None))

case("infeasible_booleans_by_implications", """
dvar boolean a;
dvar boolean b;
maximize a + b;
subject to {
  a == 1 => b == 0;
  a == 0 => b == 1;
  b == 1 => a == 1;
}
""", [("a", None, [0, 1]), ("b", None, [0, 1])],
    lambda v: (v["a"] == 0 or v["b"] == 0) and (v["a"] == 1 or v["b"] == 1) and (v["b"] == 0 or v["a"] == 1),
    lambda v: v["a"] + v["b"])

# ================================================================ round 8
case("not_equal_continuous", """
dvar float x;
maximize x;
subject to {
  x >= 3;
  x <= 3.5;
  x != 3;
}
""", [], None, None, expect=("OPTIMAL", 3.5))

case("not_equal_fractional_coefficient", """
dvar int x;
dvar int y;
maximize x;
subject to {
  x >= 0; x <= 2;
  y == 1;
  x + 0.5 * y != 2;
}
""", [("x", None, R(0, 2)), ("y", None, [1])],
    lambda a: a["x"] + 0.5 * a["y"] != 2, lambda a: a["x"])

case("not_equal_fractional_data", """
float h = 0.5;
dvar int x;
maximize x;
subject to {
  x >= 0; x <= 2;
  x + h != 2;
  x != 0;
}
""", [("x", None, R(0, 2))], lambda a: a["x"] + 0.5 != 2 and a["x"] != 0, lambda a: a["x"])

case("sign_types_default_bounds", """
dvar int+ x;
dvar float+ y;
dvar boolean b[1..3];
minimize x + y - 3 - sum(i in 1..3) b[i];
subject to {
}
""", [], None, None, expect=("OPTIMAL", -6.0))

case("sqrt_and_conditional_rhs", """
int n = 3;
float d = 16;
dvar int x;
dvar int y;
maximize x + y;
subject to {
  x <= sqrt(d);
  y <= (n > 2 ? 5 : 1);
  x >= 0; y >= 0;
}
""", [], None, None, expect=("OPTIMAL", 9.0))

case("constant_count_as_bound", """
range I = 1..4;
int d[I] = [3, 1, 2, 5];
dvar int x;
maximize x;
subject to {
  x <= sum(i in I) (d[i] >= 2);
}
""", [], None, None, expect=("OPTIMAL", 3.0))

case("data_numbers_forms", """
range I = 1..4;
float c[I] = ...;
dvar int x[I];
maximize sum(i in I) c[i] * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
}
""", [("x", R(1, 4), [0, 1])], lambda a: True,
    lambda a: -2.5 * a["x"][1] + 100 * a["x"][2] + 0.001 * a["x"][3] - 7 * a["x"][4],
    dat="c = [-2.5, 1e2, 1.0E-3, -7];\n")

case("dat_strings_with_punctuation", """
{string} S = ...;
int w[S] = ...;
dvar boolean y[S];
maximize sum(s in S) w[s] * y[s];
subject to {
  sum(s in S) y[s] <= 2;
  y["a, b"] + y["say \\"hi\\""] <= 1;
}
""", [("y", ["ab", "hi", "c"], [0, 1])],
    lambda a: sum(a["y"].values()) <= 2 and a["y"]["ab"] + a["y"]["hi"] <= 1,
    lambda a: 5 * a["y"]["ab"] + 4 * a["y"]["hi"] + 2 * a["y"]["c"],
    dat='S = {"a, b", "say \\"hi\\"", "c"};\nw = [5, 4, 2];\n')

case("forall_tuple_filter_int_field", """
tuple Task { string name; int prio; int len; }
{Task} Tasks = {<"t1", 1, 3>, <"t2", 2, 2>, <"t3", 1, 4>, <"t4", 3, 1>};
dvar boolean run[Tasks];
maximize sum(t in Tasks) t.prio * run[t];
subject to {
  forall(t in Tasks : t.prio == 1) low: run[t] <= 0;
  time: sum(t in Tasks) t.len * run[t] <= 3;
}
""", [("run", [("t1", 1, 3), ("t2", 2, 2), ("t3", 1, 4), ("t4", 3, 1)], [0, 1])],
    lambda a: all(v == 0 for t, v in a["run"].items() if t[1] == 1) and sum(
        t[2] * v for t, v in a["run"].items()) <= 3,
    lambda a: sum(t[1] * v for t, v in a["run"].items()))

case("string_set_2d_dvar_dat_order", """
{string} A = ...;
{string} B = ...;
int v[A][B] = ...;
dvar boolean y[A][B];
maximize sum(a in A, b in B) v[a][b] * y[a][b];
subject to {
  forall(a in A) sum(b in B) y[a][b] == 1;
  forall(b in B) sum(a in A) y[a][b] <= 1;
}
""", [("y", [(a, b) for a in ("z", "m") for b in ("q", "c", "k")], [0, 1])],
    lambda a: all(sum(a["y"][(i, j)] for j in "qck") == 1 for i in "zm") and all(
        a["y"][("z", j)] + a["y"][("m", j)] <= 1 for j in "qck"),
    lambda a: sum({("z", "q"): 1, ("z", "c"): 9, ("z", "k"): 3, ("m", "q"): 2, ("m", "c"): 8, ("m", "k"): 7}[k] * v
                  for k, v in a["y"].items()),
    dat="""
A = {"z", "m"};
B = {"q", "c", "k"};
v = [[1, 9, 3], [2, 8, 7]];
""")

# ================================================================ round 9: repeated sums and counts in logic
case("same_count_twice", """
range I = 1..4;
dvar int x[I];
dvar boolean z;
maximize sum(i in I) x[i] + 3 * z;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I) (x[i] >= 1) >= 2;
  sum(i in I) (x[i] >= 1) <= 3;
  z == (sum(i in I) (x[i] >= 1) <= 2);
}
""", [("x", R(1, 4), R(0, 2)), ("z", None, [0, 1])],
    lambda a: 2 <= sum(v >= 1 for v in a["x"].values()) <= 3 and a["z"] == int(
        sum(v >= 1 for v in a["x"].values()) <= 2),
    lambda a: sum(a["x"].values()) + 3 * a["z"])

case("same_count_in_two_foralls", """
range I = 1..2;
range J = 1..3;
dvar int x[I][J];
minimize sum(i in I, j in J) (i + j) * x[i][j];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 2;
  forall(i in I) sum(j in J) (x[i][j] >= 1) >= i;
  forall(i in I) sum(j in J) (x[i][j] >= 1) <= 4 - i;
  forall(j in J) sum(i in I) x[i][j] <= 1;
}
""", [("x", [(i, j) for i in R(1, 2) for j in R(1, 3)], R(0, 2))],
    lambda a: all(i <= sum(a["x"][(i, j)] >= 1 for j in R(1, 3)) <= 4 - i for i in R(1, 2)) and all(
        sum(a["x"][(i, j)] for i in R(1, 2)) <= 1 for j in R(1, 3)),
    lambda a: sum((i + j) * v for (i, j), v in a["x"].items()), sense="min")

case("count_compares_to_forall_var", """
range I = 1..3;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 3;
  forall(i in I) sum(j in I : j != i) (x[j] == x[i]) <= 0;
  sum(i in I) x[i] <= 5 + x[1];
}
""", [("x", R(1, 3), R(0, 3))],
    lambda a: len(set(a["x"].values())) == 3 and sum(a["x"].values()) <= 5 + a["x"][1],
    lambda a: sum(a["x"].values()))

case("count_in_antecedent", """
range I = 1..3;
dvar int x[I];
dvar boolean y;
maximize sum(i in I) x[i] - 5 * y;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  sum(i in I) (x[i] >= 1) >= 2 => y == 1;
}
""", [("x", R(1, 3), R(0, 2)), ("y", None, [0, 1])],
    lambda a: sum(v >= 1 for v in a["x"].values()) < 2 or a["y"] == 1,
    lambda a: sum(a["x"].values()) - 5 * a["y"])

case("count_in_implication_in_forall", """
range I = 1..2;
range J = 1..3;
dvar int x[I][J];
dvar boolean busy[I];
maximize sum(i in I, j in J) x[i][j] - 4 * sum(i in I) busy[i];
subject to {
  forall(i in I, j in J) x[i][j] >= 0;
  forall(i in I, j in J) x[i][j] <= 1;
  forall(i in I) sum(j in J) (x[i][j] >= 1) >= i + 1 => busy[i] == 1;
}
""", [("x", [(i, j) for i in R(1, 2) for j in R(1, 3)], R(0, 1)), ("busy", R(1, 2), [0, 1])],
    lambda a: all(sum(a["x"][(i, j)] for j in R(1, 3)) < i + 1 or a["busy"][i] == 1 for i in R(1, 2)),
    lambda a: sum(a["x"].values()) - 4 * sum(a["busy"].values()))

case("bool_tied_pairs_dependent", """
range I = 1..3;
dvar int x[I];
dvar boolean le[I][I];
maximize sum(i in I, j in i+1..3) 2 * le[i][j] + sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
  forall(i in I, j in i+1..3) le[i][j] == (x[i] <= x[j] - 1);
  forall(i in I, j in I : j <= i) le[i][j] == 0;
}
""", [("x", R(1, 3), R(0, 2)), ("le", [(1, 2), (1, 3), (2, 3)], [0, 1])],
    lambda a: all(a["le"][(i, j)] == int(a["x"][i] <= a["x"][j] - 1) for (i, j) in a["le"]),
    lambda a: 2 * sum(a["le"].values()) + sum(a["x"].values()))

case("same_antecedent_twice", """
dvar int x;
dvar int y;
dvar int z;
maximize y + z + x;
subject to {
  x >= 0; x <= 5; y >= 0; y <= 5; z >= 0; z <= 5;
  x >= 3 => y <= 1;
  x >= 3 => z <= 1;
}
""", [("x", None, R(0, 5)), ("y", None, R(0, 5)), ("z", None, R(0, 5))],
    lambda a: a["x"] < 3 or (a["y"] <= 1 and a["z"] <= 1), lambda a: a["x"] + a["y"] + a["z"])

# ================================================================ round 10: logic as values
XYB = [("x", None, R(0, 6)), ("y", None, R(0, 6)), ("b", None, [0, 1])]


def logic_value(name, line, feas, obj_text="maximize 4 * b + x - y;\n", obj=lambda a: 4 * a["b"] + a["x"] - a["y"],
                vars=XYB):
    case(name, "dvar int x;\ndvar int y;\ndvar boolean b;\n" + obj_text +
         "subject to {\n  x >= 0; x <= 6; y >= 0; y <= 6;\n  " + line + "\n}\n", vars, feas, obj)


logic_value("tie_ne_true", "b == ((x >= 3) != true);", lambda a: a["b"] == int(a["x"] < 3))
logic_value("tie_and", "b == (x >= 3 && y >= 2);", lambda a: a["b"] == int(a["x"] >= 3 and a["y"] >= 2))
logic_value("tie_or", "b == ((x >= 3) || (y >= 2));", lambda a: a["b"] == int(a["x"] >= 3 or a["y"] >= 2))
logic_value("tie_not", "b == !(x >= 3);", lambda a: a["b"] == int(a["x"] < 3))
logic_value("arith_ne_true", "y <= 3 * ((x >= 3) != true);", lambda a: a["y"] <= 3 * (a["x"] < 3),
            obj_text="maximize x + y;\n", obj=lambda a: a["x"] + a["y"])
logic_value("arith_not", "y <= 3 * !(x >= 3);", lambda a: a["y"] <= 3 * (a["x"] < 3),
            obj_text="maximize x + y;\n", obj=lambda a: a["x"] + a["y"])
logic_value("count_ne_true", "sum(i in 1..2) ((x >= i) != true) >= 1;",
            lambda a: sum(a["x"] < i for i in (1, 2)) >= 1,
            obj_text="maximize x + y;\n", obj=lambda a: a["x"] + a["y"])
logic_value("count_eq_false", "sum(i in 1..2) ((x >= i) == false) >= 1;",
            lambda a: sum(a["x"] < i for i in (1, 2)) >= 1,
            obj_text="maximize x + y;\n", obj=lambda a: a["x"] + a["y"])

# ================================================================ round 11: negations inside implications
logic_value("impl_antecedent_eq_false", "((x >= 3) == false) => y >= 5;", lambda a: a["x"] >= 3 or a["y"] >= 5,
            obj_text="maximize -x - y;\n", obj=lambda a: -(a["x"] + a["y"]))
logic_value("impl_antecedent_and_eq_false", "((x >= 3 && y >= 3) == false) => b == 1;",
            lambda a: (a["x"] >= 3 and a["y"] >= 3) or a["b"] == 1,
            obj_text="maximize x + y - 5 * b;\n", obj=lambda a: a["x"] + a["y"] - 5 * a["b"])
logic_value("impl_consequent_ne_true", "b == 1 => ((x >= 3) != true);", lambda a: a["b"] == 0 or a["x"] < 3,
            obj_text="maximize x + 5 * b;\n", obj=lambda a: a["x"] + 5 * a["b"])
logic_value("impl_consequent_or_eq_false", "b == 1 => ((x >= 3 || y >= 3) == false);",
            lambda a: a["b"] == 0 or not (a["x"] >= 3 or a["y"] >= 3),
            obj_text="maximize x + y + 9 * b;\n", obj=lambda a: a["x"] + a["y"] + 9 * a["b"])
logic_value("impl_not_not", "!(!(x >= 3)) => y <= 1;", lambda a: a["x"] < 3 or a["y"] <= 1,
            obj_text="maximize x + y;\n", obj=lambda a: a["x"] + a["y"])
logic_value("impl_nested_and_or", "(x >= 2 && (y >= 4 || b == 1)) => x + y <= 6;",
            lambda a: not (a["x"] >= 2 and (a["y"] >= 4 or a["b"] == 1)) or a["x"] + a["y"] <= 6,
            obj_text="maximize x + y + 2 * b;\n", obj=lambda a: a["x"] + a["y"] + 2 * a["b"])
logic_value("impl_consequent_implied_by_bool_literal_false", "false => x <= 0;", lambda a: True,
            obj_text="maximize x;\n", obj=lambda a: a["x"])

# ================================================================ round 12: small whole models
JOBS = [1, 2, 3]
DUR = {1: 2, 2: 3, 3: 1}
REL = {1: 0, 2: 1, 3: 0}
case("disjunctive_scheduling", """
range J = 1..3;
int dur[J] = ...;
int rel[J] = ...;
dvar int s[J];
dvar boolean before[J][J];
dvar int cmax;
minimize cmax;
subject to {
  forall(j in J) s[j] >= rel[j];
  forall(j in J) s[j] <= 6;
  forall(j in J) cmax >= s[j] + dur[j];
  cmax <= 9;
  forall(i in J, j in i+1..3) {
    before[i][j] == 1 => s[i] + dur[i] <= s[j];
    before[i][j] == 0 => s[j] + dur[j] <= s[i];
  }
}
""", [("s", JOBS, R(0, 6)), ("before", [(1, 2), (1, 3), (2, 3)], [0, 1])],
    lambda a: all(a["s"][j] >= REL[j] for j in JOBS) and all(
        (a["s"][i] + DUR[i] <= a["s"][j]) if a["before"][(i, j)] else (a["s"][j] + DUR[j] <= a["s"][i])
        for (i, j) in a["before"]) and max(a["s"][j] + DUR[j] for j in JOBS) <= 9,
    lambda a: max(a["s"][j] + DUR[j] for j in JOBS), sense="min",
    dat="dur = [2, 3, 1];\nrel = [0, 1, 0];\n")

FAC = ["f1", "f2"]
CUST = ["c1", "c2", "c3"]
OPEN_COST = {"f1": 6, "f2": 4}
SERVE = {("f1", "c1"): 1, ("f1", "c2"): 2, ("f1", "c3"): 5, ("f2", "c1"): 4, ("f2", "c2"): 1, ("f2", "c3"): 2}
case("facility_location_dat", """
{string} Fac = ...;
{string} Cust = ...;
float openCost[Fac] = ...;
float serve[Fac][Cust] = ...;
int capacity = ...;
dvar boolean open[Fac];
dvar boolean assign[Fac][Cust];
minimize sum(f in Fac) openCost[f] * open[f] + sum(f in Fac, c in Cust) serve[f][c] * assign[f][c];
subject to {
  forall(c in Cust) each: sum(f in Fac) assign[f][c] == 1;
  forall(f in Fac, c in Cust) link: assign[f][c] <= open[f];
  forall(f in Fac) cap: sum(c in Cust) assign[f][c] <= capacity;
}
""", [("open", FAC, [0, 1]), ("assign", list(SERVE), [0, 1])],
    lambda a: all(sum(a["assign"][(f, c)] for f in FAC) == 1 for c in CUST) and all(
        a["assign"][k] <= a["open"][k[0]] for k in SERVE) and all(
        sum(a["assign"][(f, c)] for c in CUST) <= 2 for f in FAC),
    lambda a: sum(OPEN_COST[f] * a["open"][f] for f in FAC) + sum(SERVE[k] * a["assign"][k] for k in SERVE),
    sense="min", dat="""
Fac = {"f1", "f2"};
Cust = {"c1", "c2", "c3"};
openCost = [6, 4];
serve = [[1, 2, 5], [4, 1, 2]];
capacity = 2;
""")

case("conflict_knapsack_tuple_dat", """
tuple Conflict { int a; int b; }
range I = 1..5;
int value[I] = ...;
int weight[I] = ...;
{Conflict} Conflicts = ...;
dvar boolean take[I];
maximize sum(i in I) value[i] * take[i];
subject to {
  sum(i in I) weight[i] * take[i] <= 9;
  forall(c in Conflicts) take[c.a] + take[c.b] <= 1;
  sum(i in I) (take[i] >= 1) >= 2;
}
""", [("take", R(1, 5), [0, 1])],
    lambda a: sum(w * a["take"][i] for i, w in zip(R(1, 5), [4, 3, 5, 2, 6])) <= 9 and all(
        a["take"][p] + a["take"][q] <= 1 for p, q in [(1, 3), (2, 4), (3, 5)]) and sum(a["take"].values()) >= 2,
    lambda a: sum(v * a["take"][i] for i, v in zip(R(1, 5), [7, 4, 9, 3, 10])),
    dat="""
value = [7, 4, 9, 3, 10];
weight = [4, 3, 5, 2, 6];
Conflicts = {<1, 3>, <2, 4>, <3, 5>};
""")

# ================================================================ round 13: constant sides and filters
case("implication_constant_antecedent", """
range I = 1..4;
int d[I] = [1, 3, 2, 5];
int n = 3;
dvar int x[I];
dvar int z;
maximize sum(i in I) x[i] + z;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 4;
  z >= 0; z <= 4;
  forall(i in I) d[i] >= 3 => x[i] <= 1;
  n > 2 => z <= 2;
  n > 5 => z <= 0;
}
""", [], None, None, expect=("OPTIMAL", 12.0))

case("filter_logic_and_conditional_bound", """
range I = 1..6;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I : !(i == 2) && (i < 4 || i == 5)) x[i] <= (i mod 2 == 0 ? 1 : 3);
  forall(i in I : i == 2 || i == 4 || i == 6) x[i] <= 0;
}
""", [], None, None, expect=("OPTIMAL", 9.0))

case("int_key_map_over_int_set", """
{int} K = ...;
int c[K] = ...;
dvar int x[K];
maximize sum(k in K) c[k] * x[k];
subject to {
  forall(k in K) x[k] >= 0;
  forall(k in K) x[k] <= 1;
  sum(k in K) x[k] <= 1;
}
""", [("x", [3, 1, 7], [0, 1])], lambda a: sum(a["x"].values()) <= 1,
    lambda a: 1 * a["x"][3] + 5 * a["x"][1] + 2 * a["x"][7],
    dat="K = {3, 1, 7};\nc = #[7: 2, 3: 1, 1: 5]#;\n")

logic_value("cmp_equiv_cmp", "(x >= 3) == (y >= 3);", lambda a: (a["x"] >= 3) == (a["y"] >= 3),
            obj_text="maximize x - y;\n", obj=lambda a: a["x"] - a["y"])
logic_value("cmp_xor_cmp", "(x >= 3) != (y >= 3);", lambda a: (a["x"] >= 3) != (a["y"] >= 3),
            obj_text="maximize x + y;\n", obj=lambda a: a["x"] + a["y"])
logic_value("data_only_counts_and_ties", "b == (sum(i in 1..3) (i >= 2) >= 2);\n  x <= 2 + sum(i in 1..4) (i mod 2 == 0);",
            lambda a: a["b"] == 1 and a["x"] <= 4,
            obj_text="maximize x + y - b;\n", obj=lambda a: a["x"] + a["y"] - a["b"])

# ================================================================ round 14: empty sums
EMPTY_HEAD = """range I = 1..3;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 2;
"""
for _name, _line, _feas in [
    ("empty_filtered_sum_row", "sum(i in I : i > 10) x[i] <= 5;\n  forall(i in I) sum(j in I : j < i) x[j] <= 3;",
     lambda a: a["x"][1] + a["x"][2] <= 3),
    ("empty_dependent_sum_row", "forall(i in I) sum(j in 1..i-1) x[j] <= 3;", lambda a: a["x"][1] + a["x"][2] <= 3),
    ("empty_count_in_forall", "forall(i in I) sum(j in I : j < i) (x[j] >= 1) <= 1;",
     lambda a: (a["x"][1] >= 1) + (a["x"][2] >= 1) <= 1),
    ("empty_sum_in_consequent", "forall(i in I) x[i] >= 1 => sum(j in I : j < i) x[j] >= 1;",
     lambda a: all(a["x"][i] < 1 or sum(a["x"][j] for j in R(1, i - 1)) >= 1 for i in R(1, 3))),
]:
    case(_name, EMPTY_HEAD + "  " + _line + "\n}\n", [("x", R(1, 3), R(0, 2))], _feas, lambda a: sum(a["x"].values()))

# ================================================================ round 15: reified counts with non-boolean left sides
case("reified_count_int_left", """
range I = 1..3;
dvar int x[I];
dvar int k;
maximize 3 * k - 2 * sum(i in I) x[i] + 5 * k;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  k == (sum(i in I) (x[i] >= 1) >= 2);
}
""", [("x", R(1, 3), [0, 1]), ("k", None, [0, 1])],
    lambda a: a["k"] == int(sum(a["x"].values()) >= 2),
    lambda a: 8 * a["k"] - 2 * sum(a["x"].values()))

case("reified_count_float_left", """
range I = 1..3;
dvar int x[I];
dvar float y;
maximize 5 * y - 3 * sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  y == (sum(i in I) (x[i] >= 1) >= 2);
}
""", [("x", R(1, 3), [0, 1]), ("y", None, [0, 1])],
    lambda a: a["y"] == int(sum(a["x"].values()) >= 2),
    lambda a: 5 * a["y"] - 3 * sum(a["x"].values()))

case("count_equal_fraction_infeasible", """
range I = 1..3;
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  sum(i in I) (x[i] >= 1) == 1.5;
}
""", [("x", R(1, 3), [0, 1])], lambda a: False, lambda a: 0)

# ================================================================ round 16: two tuple types sharing field names
TA = [("p", 3), ("q", 5)]
TB = [(2, "r"), (4, "s")]
case("two_tuple_types_same_fields", """
tuple TA { string n; int c; }
tuple TB { int c; string n; }
{TA} As = {<"p", 3>, <"q", 5>};
{TB} Bs = {<2, "r">, <4, "s">};
dvar boolean ya[As];
dvar boolean yb[Bs];
maximize sum(a in As) a.c * ya[a] + sum(b in Bs) b.c * yb[b];
subject to {
  sum(a in As) a.c * ya[a] + sum(b in Bs) b.c * yb[b] <= 8;
  sum(b in Bs : b.n == "s") yb[b] + sum(a in As : a.n == "q") ya[a] <= 1;
}
""", [("ya", TA, [0, 1]), ("yb", TB, [0, 1])],
    lambda v: sum(a[1] * v["ya"][a] for a in TA) + sum(b[0] * v["yb"][b] for b in TB) <= 8 and
    v["yb"][(4, "s")] + v["ya"][("q", 5)] <= 1,
    lambda v: sum(a[1] * v["ya"][a] for a in TA) + sum(b[0] * v["yb"][b] for b in TB))

case("two_tuple_types_dat", """
tuple TA { string n; int c; }
tuple TB { int c; string n; }
{TA} As = ...;
{TB} Bs = ...;
dvar boolean ya[As];
dvar boolean yb[Bs];
maximize sum(a in As) a.c * ya[a] + sum(b in Bs) b.c * yb[b];
subject to {
  sum(a in As) a.c * ya[a] + sum(b in Bs) b.c * yb[b] <= 8;
  forall(b in Bs : b.n == "s") yb[b] + sum(a in As : a.n == "q") ya[a] <= 1;
}
""", [("ya", TA, [0, 1]), ("yb", TB, [0, 1])],
    lambda v: sum(a[1] * v["ya"][a] for a in TA) + sum(b[0] * v["yb"][b] for b in TB) <= 8 and
    v["yb"][(4, "s")] + v["ya"][("q", 5)] <= 1,
    lambda v: sum(a[1] * v["ya"][a] for a in TA) + sum(b[0] * v["yb"][b] for b in TB),
    dat='As = {<"p", 3>, <"q", 5>};\nBs = {<2, "r">, <4, "s">};\n')

# ================================================================ round 17: arithmetic forms
case("strict_int_constraints", """
dvar int x;
dvar int y;
maximize x - y;
subject to {
  x < 3;
  y > 1;
  3 >= y;
  x + y == 4 + 0 * x;
}
""", [("x", None, R(-5, 5)), ("y", None, R(-5, 5))],
    lambda a: a["x"] < 3 and a["y"] > 1 and a["y"] <= 3 and a["x"] + a["y"] == 4,
    lambda a: a["x"] - a["y"])

case("coefficient_forms", """
range I = 1..3;
float c[I] = [2, 4, 5];
dvar int x[I];
maximize -sum(i in I) -(c[i] - 1) * x[i] + sum(i in I) x[i] * c[i] / 2;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] / c[i] <= 1;
  sum(i in I) x[i] / 2 <= 3;
  -(x[1] + x[2]) >= -3;
}
""", [("x", R(1, 3), R(0, 5))],
    lambda a: all(a["x"][i] <= c for i, c in zip(R(1, 3), [2, 4, 5])) and sum(a["x"].values()) <= 6 and
    a["x"][1] + a["x"][2] <= 3,
    lambda a: sum((c - 1) * a["x"][i] + a["x"][i] * c / 2 for i, c in zip(R(1, 3), [2, 4, 5])))

case("string_literal_indexes_in_logic", """
{string} S = ...;
dvar int x[S];
dvar boolean b;
maximize sum(s in S) x[s] - 4 * b;
subject to {
  forall(s in S) x[s] >= 0;
  forall(s in S) x[s] <= 3;
  x["north"] >= 2 => b == 1;
  b == 0 => x["south"] <= 1;
  x["east"] != x["south"];
}
""", [("x", ["north", "south", "east"], R(0, 3)), ("b", None, [0, 1])],
    lambda a: (a["x"]["north"] < 2 or a["b"] == 1) and (a["b"] == 1 or a["x"]["south"] <= 1) and
    a["x"]["east"] != a["x"]["south"],
    lambda a: sum(a["x"].values()) - 4 * a["b"],
    dat='S = {"north", "south", "east"};\n')

# ================================================================ round 18: tuple set x range data
TP = [("a", 1), ("b", 2)]
TPV = {(("a", 1), 1): 10, (("a", 1), 2): 20, (("b", 2), 1): 30, (("b", 2), 2): 5}
TP_MOD = """
tuple T { string n; int k; }
{T} Ts = ...;
range R = 1..2;
float p[Ts][R] = ...;
dvar boolean y[Ts][R];
maximize sum(t in Ts, r in R) p[t][r] * y[t][r];
subject to {
  forall(t in Ts) sum(r in R) y[t][r] <= 1;
  forall(r in R) sum(t in Ts) y[t][r] <= 1;
}
"""


def tp_feas(a):
    return all(a["y"][(t, 1)] + a["y"][(t, 2)] <= 1 for t in TP) and all(
        sum(a["y"][(t, r)] for t in TP) <= 1 for r in (1, 2))


case("tuple_by_range_rows_map_dat", TP_MOD, [("y", list(TPV), [0, 1])], tp_feas,
     lambda a: sum(TPV[k] * v for k, v in a["y"].items()),
     dat='Ts = {<"a", 1>, <"b", 2>};\np = #[<"a", 1>: [10, 20], <"b", 2>: [30, 5]]#;\n')
case("tuple_by_range_nested_list_dat", TP_MOD, [("y", list(TPV), [0, 1])], tp_feas,
     lambda a: sum(TPV[k] * v for k, v in a["y"].items()),
     dat='Ts = {<"a", 1>, <"b", 2>};\np = [[10, 20], [30, 5]];\n')

# ================================================================ round 19: unbounded through big-M rows
case("unbounded_through_not_equal", """
dvar float x;
dvar boolean b;
maximize x - b;
subject to {
  x != 5;
}
""", [], None, None, expect=("UNBOUNDED", None))
case("unbounded_through_tie", """
dvar float x;
dvar boolean b;
maximize x - b;
subject to {
  b == (x >= 5);
}
""", [], None, None, expect=("UNBOUNDED", None))

# An optimum that only the fallback big-M stops is not reported as one: past
# it the model here goes on to x = 3000000 (the row bounds x from above only).
case("beyond_fallback_big_m_not_trusted", """
dvar float x;
dvar float+ z;
dvar boolean b;
maximize x - b;
subject to {
  x <= 2 * z;
  z <= 1500000;
  b == (x >= 5);
}
""", [], None, None, expect=("OPTIMIZATION_STATUS_12", None))

# Bounds that rows give through a constant term, a later row and an iterator.
case("bigm_bound_from_row_with_constant", """
int U = 3;
int K = 2;
dvar int x[1..3];
dvar float y;
maximize -3 * x[2] - 3 * x[3] + 4 * (2 * y != U - K);
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= U;
  y == x[1] + 0.5;
  (x[2] + x[3] < 4) + x[1] <= 0;
  sum(i in 1..3) (x[i] <= 2) > 2;
}
""", [("x", R(1, 3), R(0, 3))],
    lambda a: (1 if a["x"][2] + a["x"][3] < 4 else 0) + a["x"][1] <= 0 and all(v <= 2 for v in a["x"].values()),
    lambda a: -3 * a["x"][2] - 3 * a["x"][3] + 4 * (1 if 2 * (a["x"][1] + 0.5) != 1 else 0))
case("bigm_bound_from_iterator", """
dvar int x[1..3];
dvar float w;
dvar boolean b[1..3];
maximize sum(i in 1..3) (x[i] + 2 * b[i]) - w;
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] + w <= 2 * i;
  w >= 0;
  forall(i in 1..3) b[i] == (x[i] + w < i);
}
""", [("x", R(1, 3), R(0, 6)), ("b", R(1, 3), [0, 1])],
    lambda a: all(a["x"][i] <= 2 * i and a["b"][i] == (1 if a["x"][i] < i else 0) for i in R(1, 3)),
    lambda a: sum(a["x"][i] + 2 * a["b"][i] for i in R(1, 3)))
# Implications between integer comparisons are exact (no tolerance).
case("implication_whole_sides", """
dvar int x[1..3];
dvar boolean y;
maximize sum(i in 1..3) x[i] - 4 * y;
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= 4;
  x[1] + x[2] >= 7 => y == 1;
  x[3] > 2 => x[1] < 3;
  (x[2] >= 4) == (x[3] <= 1);
}
""", [("x", R(1, 3), R(0, 4)), ("y", None, [0, 1])],
    lambda a: (a["x"][1] + a["x"][2] < 7 or a["y"] == 1) and (a["x"][3] <= 2 or a["x"][1] < 3)
    and (a["x"][2] >= 4) == (a["x"][3] <= 1),
    lambda a: sum(a["x"].values()) - 4 * a["y"])

# HiGHS's presolve returned -12 here as optimal while the optimum is -14.
case("presolve_cuts_off_optimum", """
dvar int x[1..3];
dvar boolean b[1..2];
minimize -2 * x[1] - x[2] - 3 * b[1] - 2 * b[2] + 4 * (x[1] + x[3] > -1 * x[2]) - 4 * (x[2] + x[1] >= 0);
subject to {
  forall(i in 1..3) x[i] >= 0;
  forall(i in 1..3) x[i] <= 3;
  sum(i in 1..3) (x[i] >= 3) == 2 => b[1] > 4;
}
""", [("x", R(1, 3), R(0, 3)), ("b", R(1, 2), [0, 1])],
    lambda a: sum(1 for v in a["x"].values() if v >= 3) != 2,
    lambda a: -2 * a["x"][1] - a["x"][2] - 3 * a["b"][1] - 2 * a["b"][2]
    + 4 * (1 if a["x"][1] + a["x"][3] > -a["x"][2] else 0) - 4 * (1 if a["x"][2] + a["x"][1] >= 0 else 0),
    sense="min")

# ================================================================ round 20: data sums in filters and conditions
SUMF_HEAD = """range I = 1..3;
int d[I] = [1, 3, 5];
dvar int x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 4;
"""
D3 = {1: 1, 2: 3, 3: 5}
for _name, _line, _feas in [
    ("filter_data_sum", "forall(i in I : sum(j in I) d[j] > i + 7) x[i] <= 0;", lambda a: a["x"][1] <= 0),
    ("filter_data_prefix_sum", "forall(i in I : sum(j in I : j <= i) d[j] >= 4) x[i] <= 1;",
     lambda a: a["x"][2] <= 1 and a["x"][3] <= 1),
    ("conditional_data_sum", "x[1] <= (sum(j in I) d[j] > 8 ? 1 : 4);", lambda a: a["x"][1] <= 1),
    ("filter_data_count", "forall(i in I : sum(j in I : j <= i) (d[j] >= 3) >= 1) x[i] <= 2;",
     lambda a: a["x"][2] <= 2 and a["x"][3] <= 2),
    ("rhs_data_sum", "x[1] <= sum(j in I) d[j] - 8;", lambda a: a["x"][1] <= 1),
]:
    case(_name, SUMF_HEAD + "  " + _line + "\n}\n", [("x", R(1, 3), R(0, 4))], _feas, lambda a: sum(a["x"].values()))

# ================================================================ round 21: data-only expressions elsewhere
for _name, _line, _feas, _obj_text, _obj in [
    ("objective_data_comparison_coefficient", "sum(i in I) x[i] <= 5;", lambda a: sum(a["x"].values()) <= 5,
     "maximize sum(i in I) (d[i] >= 3) * x[i] + sum(i in I) 0.5 * x[i];",
     lambda a: sum((D3[i] >= 3) * a["x"][i] + 0.5 * a["x"][i] for i in R(1, 3))),
    ("filter_short_circuit_lookahead", "forall(i in I : i < 3 && d[i+1] > d[i] + 1) x[i] <= 1;",
     lambda a: a["x"][1] <= 1 and a["x"][2] <= 1, "maximize sum(i in I) x[i];", lambda a: sum(a["x"].values())),
    ("filter_conditional_and_mod", "forall(i in I : (d[i] > 2 ? 1 : 0) == 1 && d[i] mod 5 != 0) x[i] <= 2;",
     lambda a: a["x"][2] <= 2, "maximize sum(i in I) x[i];", lambda a: sum(a["x"].values())),
]:
    case(_name, SUMF_HEAD.replace("maximize sum(i in I) x[i];", _obj_text) + "  " + _line + "\n}\n",
         [("x", R(1, 3), R(0, 4))], _feas, _obj)

case("range_negated_name", """
int n = ...;
range R = -n..n;
int w[R] = ...;
dvar boolean y[R];
maximize sum(r in R) w[r] * y[r];
subject to {
  sum(r in R) y[r] <= 2;
}
""", [("y", [-1, 0, 1], [0, 1])], lambda a: sum(a["y"].values()) <= 2,
    lambda a: 5 * a["y"][-1] - a["y"][0] + 3 * a["y"][1], dat="n = 1;\nw = [5, -1, 3];\n")

case("range_bound_expressions", """
int n = 2;
range R = 0-n..n*2-1;
dvar int x[R];
maximize sum(r in R) r * x[r];
subject to {
  forall(r in R) x[r] >= 0;
  forall(r in R) x[r] <= 1;
  x[-2] + x[3] >= 1;
}
""", [("x", R(-2, 3), [0, 1])], lambda a: a["x"][-2] + a["x"][3] >= 1,
    lambda a: sum(r * a["x"][r] for r in R(-2, 3)))

case("two_counts_same_range_different_filters", """
range I = 1..4;
dvar int x[I];
maximize sum(i in I) i * x[i];
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= 1;
  sum(i in I : i <= 2) (x[i] >= 1) >= 2;
  sum(i in I : i >= 3) (x[i] >= 1) <= 1;
}
""", [("x", R(1, 4), [0, 1])],
    lambda a: a["x"][1] + a["x"][2] >= 2 and a["x"][3] + a["x"][4] <= 1,
    lambda a: sum(i * a["x"][i] for i in R(1, 4)))

# ================================================================ spellings of public models
# Comma dimensions and subscripts, and a domain that limits every shipment
# (without it the optimum would be 20).
TRANSPORT_COST = {("p1", "m1"): 2, ("p1", "m2"): 4, ("p1", "m3"): 5,
                  ("p2", "m1"): 3, ("p2", "m2"): 1, ("p2", "m3"): 7}
case("real_transport_comma_subscripts_domain", """
// Transportation: comma dimensions and subscripts, and a domain that
// limits every shipment.
{string} Plants = ...;
{string} Markets = ...;
int supply[Plants] = ...;
int demand[Markets] = ...;
float cost[Plants, Markets] = ...;

dvar int ship[Plants, Markets] in 0..2;

minimize sum(p in Plants, m in Markets) cost[p, m] * ship[p, m];

subject to {
  forall(p in Plants)
    capacity: sum(m in Markets) ship[p, m] <= supply[p];
  forall(m in Markets)
    served: sum(p in Plants) ship[p, m] >= demand[m];
};
""", [("ship", list(TRANSPORT_COST), R(0, 2))],
    lambda a: all(sum(a["ship"][(p, m)] for m in ("m1", "m2", "m3")) <= s for p, s in (("p1", 4), ("p2", 5)))
    and all(a["ship"][("p1", m)] + a["ship"][("p2", m)] >= d for m, d in (("m1", 3), ("m2", 3), ("m3", 2))),
    lambda a: sum(TRANSPORT_COST[k] * v for k, v in a["ship"].items()), sense="min", dat="""
Plants = {"p1", "p2"};
Markets = {"m1", "m2", "m3"};
supply = [4, 5];
demand = [3, 3, 2];
cost = [[2, 4, 5],
        [3, 1, 7]];
""")

# Post-processing (a solution set, a total and an execute block) is skipped;
# the constraint is named the old way.
KNAPSACK_ITEMS = {"a": (10, 5), "b": (13, 6), "c": (7, 3), "d": (8, 4), "e": (4, 2)}
case("real_knapsack_post_processing", """
// Knapsack with an old-style constraint name, a solution set computed
// after the solve and a post-processing block that prints it.
tuple Chosen { string item; }
{string} items = {"a", "b", "c", "d", "e"};
int value[items] = [10, 13, 7, 8, 4];
int weight[items] = [5, 6, 3, 4, 2];
int capacity = 10;

dvar boolean take[items];

constraint fits;

maximize sum(i in items) value[i] * take[i];

subject to {
  fits = sum(i in items) weight[i] * take[i] <= capacity;
}

{Chosen} solution = {<j> | j in items: take[j] == 1};
int used = sum(i in items) weight[i] * take[i];

execute DISPLAY {
  writeln("Chosen items: ", solution);
  for (var s in solution) writeln('  ', s.item, ' (value ', value[s.item], ')');
  writeln("Weight used: ", used, " of ", capacity);
}
""", [("take", list(KNAPSACK_ITEMS), [0, 1])],
    lambda a: sum(KNAPSACK_ITEMS[i][1] * v for i, v in a["take"].items()) <= 10,
    lambda a: sum(KNAPSACK_ITEMS[i][0] * v for i, v in a["take"].items()))

# Named index dimensions, a filter after each iterator and a forall body in
# parentheses.
SHIFT_COST = [[4, 2, 3], [1, 5, 2], [3, 3, 1]]
case("real_scheduling_named_dimensions_filters", """
// Shift scheduling: named index dimensions and a filter after each
// iterator.
range Nurses = 1..3;
range Days = 1..3;
int need[d in Days] = [1, 2, 1];
int cost[n in Nurses, d in Days] = [[4, 2, 3],
                                    [1, 5, 2],
                                    [3, 3, 1]];

dvar boolean works[n in Nurses, d in Days];

minimize sum(n in Nurses, d in Days) cost[n, d] * works[n, d];

subject to {
  forall(d in Days) cover: sum(n in Nurses) works[n, d] >= need[d];
  // Nobody works two days in a row.
  forall(n in Nurses, d in Days: d > 1, e in Days: e == d - 1)
    works[n, d] + works[n, e] <= 1;
  // Nurses 2 and 3 never work together.
  forall(p in Nurses: p != 1, q in Nurses: q != p && q > p, d in Days)
    (works[p, d] + works[q, d] <= 1);
};
""", [("works", [(n, d) for n in R(1, 3) for d in R(1, 3)], [0, 1])],
    lambda a: all(sum(a["works"][(n, d)] for n in R(1, 3)) >= need for d, need in zip(R(1, 3), [1, 2, 1]))
    and all(a["works"][(n, d)] + a["works"][(n, d - 1)] <= 1 for n in R(1, 3) for d in R(2, 3))
    and all(a["works"][(2, d)] + a["works"][(3, d)] <= 1 for d in R(1, 3)),
    lambda a: sum(SHIFT_COST[n - 1][d - 1] * v for (n, d), v in a["works"].items()), sense="min")

# The model wrapped in a main block that generates, solves once and prints.
case("real_main_block_generate_solve_print", """
/*********************************************
 * Production planning, run from a main block
 *********************************************/
{string} Products = {"chairs", "tables"};
float profit[Products] = [3, 5];
float hours[Products] = [1, 3];
float wood[Products] = [2, 2];

dvar int+ make[p in Products] in 0..10;

maximize sum(p in Products) profit[p] * make[p];

subject to {
  labour: sum(p in Products) hours[p] * make[p] <= 9;
  timber: sum(p in Products) wood[p] * make[p] <= 10;
}

main {
  var status = 0;
  thisOplModel.generate();
  if (cplex.solve()) {
    var obj = cplex.getObjValue();
    writeln("Objective: ", obj);
    for (var p in thisOplModel.Products)
      writeln(p, ": ", thisOplModel.make[p]);
  } else {
    writeln("No solution");
    status = -1;
  }
  status;
}
""", [("make", ["chairs", "tables"], R(0, 10))],
    lambda a: a["make"]["chairs"] + 3 * a["make"]["tables"] <= 9
    and 2 * a["make"]["chairs"] + 2 * a["make"]["tables"] <= 10,
    lambda a: 3 * a["make"]["chairs"] + 5 * a["make"]["tables"])

# Cases whose answer from the pipeline is wrong or refused (see the findings
# notes); `write` leaves them out of the regression suite.
KNOWN = {"implies_neq_antecedent": "N1 (refused by design)",
         "empty_forall_body": "N3 (refused by the front end)",
         "tuple_array_dat": "N4 (refused by the front end)"}
for _c in CASES:
    if _c["name"] in KNOWN:
        _c["known_failure"] = KNOWN[_c["name"]]
