// Bounds and reification: bounds collected from simple constraints, interval
// bounds, big-M reification lines, comparisons used as values, scope keys,
// and models whose optimum shows a wrong big-M or a wrong bound.
#include <gtest/gtest.h>

#include "milp_emitter/ast_build.h"
#include "milp_emitter/generator_test_util.h"

namespace milp_emitter::testing {
namespace {

using namespace ast;
using LB = GurobiCodeGenerator::LinearBounds;

// Wraps a generator over the given declarations and constraints with the objective "minimize 0".
// Each dvar and dvar_indexed name is mapped to itself in gurobi_var_map, so generated text names
// variables plainly, e.g. "x" or "_cmp_expr_1[(i,)]", as the expected strings below assume.
struct Gen {
  GurobiCodeGenerator gen;
  explicit Gen(std::vector<Value> decls, std::vector<Value> constraints = {}, Value data = Value::map())
      : gen(model(std::move(decls), minimize(num(0)), std::move(constraints)), data) {
    for (const Value& d : gen.ast["declarations"].items()) {
      const std::string t = d["type"].as_str();
      if (t == "dvar" || t == "dvar_indexed") gen.gurobi_var_map[d["name"].as_str()] = d["name"].as_str();
    }
  }
  // Runs the bounds pass over the model's top-level constraints. lb() and ub() then read its maps
  // by variable name, giving nullopt for a name with no entry, so a case can expect "no bound"
  // with {}.
  void collect() { gen._collect_variable_bounds(gen.ast["constraints"]); }
  std::optional<double> lb(const std::string& n) {
    auto it = gen._collected_lbs->find(n);
    return it == gen._collected_lbs->end() ? std::nullopt : std::optional<double>(it->second);
  }
  std::optional<double> ub(const std::string& n) {
    auto it = gen._collected_ubs->find(n);
    return it == gen._collected_ubs->end() ? std::nullopt : std::optional<double>(it->second);
  }
};

// Each case builds a fresh Gen with a scalar x and y[1..3], so bounds from one case never reach
// another.
TEST(CollectedBounds, OnlyFromComparisonsThatAlwaysHold) {
  const auto x = nm("x");
  const auto xi = [](const char* i) { return ix("y", {ref(i)}); };
  struct Case {
    std::string what;
    std::vector<Value> constraints;
    std::optional<double> lb_x, ub_x, lb_y, ub_y;
  };
  // Bounds are kept per variable name. For y they come only from a forall that covers all of 1..3,
  // while a scalar bound inside any forall is dropped because an empty range such as 1..0, or a
  // filter never true, would leave it unapplied.
  const std::vector<Case> cases = {
      {"the tighter of two lower bounds", {con(">=", x, num(2)), con(">=", x, num(5))}, 5.0, {}, {}, {}},
      {"mirrored forms and equality", {con(">=", num(5), x), con("==", num(4), nm("z"))}, {}, 5.0, {}, {}},
      {"strict, != and a side nothing is known of record nothing",
       {con(">", x, num(3)), con("!=", x, num(3)), con(">=", x, nm("w"))},
       {},
       {},
       {},
       {}},
      {"a data expression bounds as a number does",
       {con(">=", x, node("uminus", {{"value", num(3)}})), con("<=", x, bin("+", num(2), num(3)))},
       -3.0,
       5.0,
       {},
       {}},
      {"a scalar bound inside a forall does not always hold (the range may be empty)",
       {forall({it("i", rng(1, 0))}, con("<=", x, num(5))),
        forall({it("i", rng(1, 3))}, con("<=", x, num(5)), bin(">", nm("i"), num(5)))},
       {},
       {},
       {},
       {}},
      {"one element does not bound the others", {con("<=", ix("y", {num(1)}), num(5))}, {}, {}, {}, {}},
      {"an unfiltered forall over the whole index bounds every element",
       {forall({it("i", rng(1, 3))}, con("<=", xi("i"), num(7))),
        forall({it("k", rng(1, 3))}, con(">=", xi("k"), num(1)))},
       {},
       {},
       1.0,
       7.0},
      {"a forall over part of the index does not",
       {forall({it("i", rng(1, 2))}, con("<=", xi("i"), num(7)))},
       {},
       {},
       {},
       {}},
      {"nor a filtered one",
       {forall({it("i", rng(1, 3))}, con("<=", xi("i"), num(7)), bin("!=", nm("i"), num(2)))},
       {},
       {},
       {},
       {}},
      {"nor one inside an implication",
       {node("implication_constraint", {{"antecedent", con(">=", x, num(1))}, {"consequent", con("<=", x, num(3))}})},
       {},
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    Gen g({dvar("x", "float"), dvar_ix("y", "float", {dim_range(1, 3)})}, c.constraints);
    g.collect();
    EXPECT_EQ(g.lb("x"), c.lb_x) << c.what;
    EXPECT_EQ(g.ub("x"), c.ub_x) << c.what;
    EXPECT_EQ(g.lb("y"), c.lb_y) << c.what;
    EXPECT_EQ(g.ub("y"), c.ub_y) << c.what;
  }
  // z is declared only here, since the cases above declare only x and y. 4 == z with the constant
  // on the left sets both of z's bounds to 4.
  Gen eq({dvar("z", "float")}, {con("==", num(4), nm("z"))});
  eq.collect();
  EXPECT_EQ(eq.lb("z"), 4.0);
  EXPECT_EQ(eq.ub("z"), 4.0);
}

// A row bounds a variable from the other terms' bounds, its constants and
// the data, iterators included; bounds found late feed rows read earlier.
TEST(CollectedBounds, FromRowsOverSeveralTerms) {
  // y_box is put ahead of every case's rows, so y[i] is 0..3. For example, x == y[1] + 0.5 gives x
  // in 0.5..3.5, and 6 - 2x >= y[1] >= 0 gives x <= 3.
  const auto y1 = ix("y", {num(1)});
  const auto yi = ix("y", {ref("i")});
  // y[i] in 0..3 for every i, as the rows below need.
  const std::vector<Value> y_box = {forall({it("i", rng(1, 3))}, con(">=", yi, num(0))),
                                    forall({it("i", rng(1, 3))}, con("<=", yi, num(3)))};
  struct Case {
    std::string what;
    std::vector<Value> rows;
    std::optional<double> lb_x, ub_x, lb_z, ub_z;
  };
  // The later-bound case reads as follows: x == y[1] gives x in 0..3, and the first row then gives
  // z <= 3 + 1 = 4 while z >= y[1] gives z >= 0. In the forall case, i spans 1..3, so 2*i reaches
  // 6, and with y[i] >= 0 that gives x <= 6.
  const std::vector<Case> cases = {
      {"a constant term on the variables' side", {con("==", nm("x"), bin("+", y1, fnum(0.5)))}, 0.5, 3.5, {}, {}},
      {"a coefficient is divided out", {con("<=", bin("*", num(2), nm("x")), num(4))}, {}, 2.0, {}, {}},
      {"a negative coefficient turns the side",
       {con(">=", bin("-", num(6), bin("*", num(2), nm("x"))), y1)},
       {},
       3.0,
       {},
       {}},
      {"a bound found later feeds a row read earlier",
       {con("<=", nm("z"), bin("+", nm("x"), num(1))), con(">=", nm("z"), y1), con("==", nm("x"), y1)},
       0.0,
       3.0,
       0.0,
       4.0},
      {"a forall's iterator takes its range's values",
       {forall({it("i", rng(1, 3))}, con("<=", bin("+", nm("x"), yi), bin("*", num(2), nm("i"))))},
       {},
       6.0,
       {},
       {}},
      {"a variable read twice in a row gets nothing from it",
       {con("<=", bin("+", nm("x"), nm("x")), num(4)), con("<=", bin("-", nm("x"), nm("x")), num(4))},
       {},
       {},
       {},
       {}},
      {"an unbounded term stops the others' bounds", {con("<=", bin("+", nm("x"), nm("z")), num(4))}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // The case's rows come after the box, in the order listed, so the late-bound case really
    // places the x row after the z rows.
    std::vector<Value> rows = y_box;
    rows.insert(rows.end(), c.rows.begin(), c.rows.end());
    Gen g({dvar("x", "float"), dvar("z", "float"), dvar_ix("y", "int", {dim_range(1, 3)})}, rows);
    g.collect();
    EXPECT_EQ(g.lb("x"), c.lb_x) << c.what;
    EXPECT_EQ(g.ub("x"), c.ub_x) << c.what;
    EXPECT_EQ(g.lb("z"), c.lb_z) << c.what;
    EXPECT_EQ(g.ub("z"), c.ub_z) << c.what;
  }
}

// R ends at the name n, which has no value in the data. The nested foralls still range over all of
// R and all of S, which are q's declared dimensions, so every q element is bounded by 9.
TEST(CollectedBounds, NestedForallsOverANamedRangeAndASet) {
  Gen g({range_decl("R", num(1), nm("n")), typed_set("S", {"a", "b"}),
         dvar_ix("q", "float", {dim_named_range("R"), dim_set("S")})},
        {forall({it("r", named_range("R"))},
                forall({it("s", named_set("S"))}, con("<=", ix("q", {ref("r"), ref("s")}), num(9))))});
  g.collect();
  EXPECT_EQ(g.ub("q"), 9.0);
}

// Before the pass, x is 0..unbounded from its float+ type. After it, x is 0..10, y is -5..20 and b
// is 0..1 as a boolean. Products take the extreme corners: x*y spans 10*-5 = -50 to 10*20 = 200,
// and x - y spans 0-20 = -20 to 10+5 = 15.
TEST(IntervalBounds, WorkedExamples) {
  Gen g({dvar("x", "float+"), dvar("y", "int"), dvar_ix("b", "boolean", {dim_range(1, 5)})},
        {con("<=", nm("x"), num(10)), con(">=", nm("y"), num(-5)), con("<=", nm("y"), num(20))});
  EXPECT_EQ(g.gen._linear_bounds_safe(nm("x")), (LB{0.0, std::nullopt}));  // before the pass
  g.collect();
  const auto b_i = ix("b", {ref("i")});
  struct Case {
    Value node;
    std::optional<LB> want;
  };
  // Sums multiply a term's range by the term count: 5 booleans give 0..5, 3*4 = 12 give 0..12, and
  // the reversed range 5..1 has no terms, giving 0..0. The undeclared range R gives a
  // default-built LB rather than nullopt.
  const std::vector<Case> cases = {
      {num(3), LB{3.0, 3.0}},
      {nm("x"), LB{0.0, 10.0}},
      {bin("+", nm("x"), num(2)), LB{2.0, 12.0}},
      {bin("-", nm("x"), nm("y")), LB{-20.0, 15.0}},
      {bin("*", num(3), nm("x")), LB{0.0, 30.0}},
      {bin("*", nm("y"), num(-2)), LB{-40.0, 10.0}},
      {bin("*", nm("x"), nm("y")), LB{-50.0, 200.0}},
      {bin("*", num(2), paren(nm("x"))), LB{0.0, 20.0}},
      {sum({it("i", rng(1, 5))}, b_i), LB{0.0, 5.0}},
      {sum({it("i", rng(1, 3)), it("j", rng(0, 3))}, b_i), LB{0.0, 12.0}},
      {sum({it("i", rng(5, 1))}, b_i), LB{0.0, 0.0}},
      {sum({it("i", named_range("R"))}, b_i), LB{}},
      {bin("/", num(1), num(2)), LB{0.5, 0.5}},
      {node("number", {{"value", "2.5"}}), LB{2.5, 2.5}},
  };
  for (const auto& c : cases) EXPECT_EQ(g.gen._linear_bounds_safe(c.node), c.want) << c.node.repr();
}

// Each of the ten y[i] is 1..2, but the filter may drop any term, so the lower bound becomes 0
// rather than 10, while the upper bound is 10*2 = 20.
TEST(IntervalBounds, AFilteredSumMayDropTerms) {
  Gen g({dvar_ix("y", "float", {dim_range(1, 10)})},
        {forall({it("i", rng(1, 10))}, con(">=", ix("y", {ref("i")}), num(1))),
         forall({it("i", rng(1, 10))}, con("<=", ix("y", {ref("i")}), num(2)))});
  g.collect();
  const Value filtered = sum({it("i", rng(1, 10))}, ix("y", {ref("i")}), bin(">", nm("i"), num(5)));
  EXPECT_EQ(g.gen._linear_bounds_safe(filtered), (LB{0.0, 20.0}));
}

// With x in 0..10 against 4, x - 4 spans -4..6. Each line compares that difference with 0, and the
// indicator relaxes the side that must not hold.
TEST(Reify, LinesPerOperator) {
  Gen g({dvar("x", "float")}, {con(">=", nm("x"), num(0)), con("<=", nm("x"), num(10))});
  g.collect();
  // Each call reifies x against 4 into the indicator name cmp_aux_1_i. Its output is split into
  // lines, the first being the "# Reify" header.
  auto lines = [&](const std::string& op) {
    return split_lines(g.gen._emit_reify_comparison(nm("x"), num(4), "x", "4", op, "cmp_aux_1_i"));
  };
  // M is the widest difference plus the allowance EPS: 6 + 1e-05.
  EXPECT_EQ(lines(">="),
            (std::vector<std::string>{
                "# Reify (x >= 4) -> cmp_aux_1_i with M=6.00001",
                "model.addConstr(x - 4 >= 0 - 6.00001 * (1 - cmp_aux_1_i), name='aux_reify_ge1_cmp_aux_1_i' )",
                "model.addConstr(x - 4 <= -1e-05 + 6.00001 * cmp_aux_1_i, name='aux_reify_ge2_cmp_aux_1_i' )"}));
  // A strict comparison shifts by EPS on the side that leaves out equality: when the indicator is
  // 1, x < 4 must give x - 4 <= -1e-05.
  EXPECT_EQ(lines("<")[1],
            "model.addConstr(x - 4 <= -1e-05 + 6.00001 * (1 - cmp_aux_1_i), name='aux_reify_lt1_cmp_aux_1_i' )");
  EXPECT_EQ(lines(">")[2], "model.addConstr(x - 4 <= 0 + 6.00001 * cmp_aux_1_i, name='aux_reify_gt2_cmp_aux_1_i' )");
  EXPECT_EQ(lines("<=")[2],
            "model.addConstr(x - 4 >= 1e-05 - 6.00001 * cmp_aux_1_i, name='aux_reify_le2_cmp_aux_1_i' )");
  EXPECT_EQ(lines("!="),
            (std::vector<std::string>{"# Reify (x != 4) -> cmp_aux_1_i with M=6.00001",
                                      "model.addConstr(cmp_aux_1_i == 0, name='aux_reify_unk_cmp_aux_1_i' )"}));
  // Equality: two lines for indicator 1, and a side binary with two lines
  // that make the sides differ by EPS for indicator 0.
  g.gen._active_label_name_expr = "'cap'";
  const auto eq = lines("==");
  ASSERT_EQ(eq.size(), 6u);
  EXPECT_EQ(eq[2],
            "model.addConstr(4 - x <= 1e-06 + 6.00001 * (1 - cmp_aux_1_i), name=('cap' + '_reify_eq2_cmp_aux_1_i') )");
  EXPECT_EQ(eq[3], "_cmp_eq_side_1 = model.addVar(vtype=GRB.BINARY)");
  EXPECT_EQ(eq[4],
            "model.addConstr(x - 4 >= 1e-05 - 6.00001 * cmp_aux_1_i - 6.00001 * (1 - _cmp_eq_side_1), "
            "name=('cap' + '_reify_eq5_cmp_aux_1_i') )");
  EXPECT_EQ(eq[5],
            "model.addConstr(x - 4 <= -1e-05 + 6.00001 * cmp_aux_1_i + 6.00001 * _cmp_eq_side_1, "
            "name=('cap' + '_reify_eq6_cmp_aux_1_i') )");
  // Cleared so the calls below go back to the default 'aux_reify_' names.
  g.gen._active_label_name_expr.reset();
  // Integer-valued sides: separation 1, M the whole bound plus 1, no EPS.
  EXPECT_EQ(split_lines(g.gen._emit_reify_comparison(nm("x"), num(4), "x", "4", "<", "b", true)),
            (std::vector<std::string>{"# Reify (x < 4) -> b with M=7",
                                      "model.addConstr(x - 4 <= -1 + 7 * (1 - b), name='aux_reify_lt1_b' )",
                                      "model.addConstr(x - 4 >= 0 - 7 * b, name='aux_reify_lt2_b' )"}));
  // Missing bounds fall back to one million; equal constants to the floor.
  EXPECT_EQ(split_lines(g.gen._emit_reify_comparison(nm("w"), num(4), "w", "4", ">=", "b"))[0],
            "# Reify (w >= 4) -> b with M=1000000.0");
  // Here 2 - 2 spans only 0..0, so M is the EPS floor 1e-05 rather than zero.
  EXPECT_EQ(split_lines(g.gen._emit_reify_comparison(num(2), num(2), "2", "2", ">=", "b"))[0],
            "# Reify (2 >= 2) -> b with M=1e-05");
  // The indicator may be a subscripted map entry. Its text is pasted as is into both the
  // constraint and its name.
  EXPECT_EQ(
      split_lines(g.gen._emit_reify_comparison(nm("w"), num(4), "w", "4", ">=", "_cmp_expr_2[(i,)]"))[1],
      "model.addConstr(w - 4 >= 0 - 1000000.0 * (1 - _cmp_expr_2[(i,)]), name='aux_reify_ge1__cmp_expr_2[(i,)]' )");
}

// x[1..3] is declared but unbounded, and y is scalar. The counter starts empty and numbers each
// new _cmp_expr binary from 1.
TEST(ComparisonAsValue, ConstantInlineAndPrebuilt) {
  Gen g({dvar_ix("x", "float", {dim_range(1, 3)}), dvar("y", "float")});
  // No decision variable: a conditional, nothing written, counter unchanged.
  EXPECT_EQ(g.gen._reify_scoped_comparison(paren(paren(bin(">=", nm("i"), num(2)))), {{"i", "i"}}),
            "(1 if ((i >= 2)) else 0)");
  // A "constraint" node is treated like a "binop" comparison: a comparison on the iterator i alone
  // becomes a Python conditional.
  EXPECT_EQ(g.gen._reify_scoped_comparison(con(">=", nm("i"), num(2)), {{"i", "i"}}), "(1 if ((i >= 2)) else 0)");
  // No binary was allocated, so the counter was never started.
  EXPECT_FALSE(g.gen._comparison_expr_counter.has_value());
  // Not a comparison: plain translation.
  EXPECT_EQ(g.gen._reify_scoped_comparison(bin("+", nm("y"), num(1)), {}), "(y + 1)");

  // Outside every loop: inline.
  std::string text;
  // lines_written captures what the generator writes. A comparison on y outside any loop takes the
  // first number, and its binary is declared before the lines that reify it.
  auto lines = lines_written(g.gen, [&] { text = g.gen._reify_scoped_comparison(bin(">=", nm("y"), num(1)), {}); });
  EXPECT_EQ(text, "_cmp_expr_1");
  EXPECT_EQ(lines.front(), "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY)");
  EXPECT_EQ(lines.size(), 4u);

  // In the summand of a sum: pre-built over the sum's variable, ahead of the
  // line that holds the sum.
  lines = lines_written(g.gen, [&] {
    // Numbering goes on from 1 to 2 because g is the same generator. The summand is x[i] >= 1, and
    // the filter i > 1 keeps i in 2..3.
    text = g.gen._traverse_expression(
        sum({it("i", rng(1, 3))}, bin("*", num(2), paren(bin(">=", ix("x", {ref("i")}), num(1)))),
            bin(">", nm("i"), num(1))),
        {});
  });
  EXPECT_EQ(text, "gp.quicksum((2 * _cmp_expr_2[(i,)]) for i in range(1, 3 + 1) if (i > 1))");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "_cmp_expr_2 = {}");
  EXPECT_EQ(lines[1], "for i in range(1, 3 + 1):");
  EXPECT_EQ(lines[2], "    if (i > 1):");  // the sum's filter guards the pre-built binaries too
  EXPECT_EQ(lines[3], "        _cmp_expr_2[(i,)] = model.addVar(vtype=GRB.BINARY)");
  // The pre-built loop restores the indent, so text written next is not nested inside it.
  EXPECT_EQ(g.gen.indent_level, 0);
}

TEST(ComparisonAsValue, TwoEnclosingSumsAndANestedComparison) {
  Gen g({dvar_ix("x", "float", {dim_range(1, 2), dim_range(1, 2)}), dvar("y", "float")});
  const Value xij = ix("x", {ref("i"), ref("j")});
  // A comparison in a sum over j inside a sum over i: one map keyed (i, j).
  std::string text;
  auto lines = lines_written(g.gen, [&] {
    text = g.gen._traverse_expression(
        sum({it("i", rng(1, 2))}, sum({it("j", rng(1, 2))}, bin("*", num(3), paren(bin(">=", xij, num(1)))))), {});
  });
  // Both enclosing sums' iterators key one map, and the pre-built loop walks their product.
  EXPECT_EQ(text,
            "gp.quicksum(gp.quicksum((3 * _cmp_expr_1[(i, j)]) for j in range(1, 2 + 1)) for i in range(1, 2 + 1))");
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"_cmp_expr_1 = {}", "import itertools  # needed for multi-index forall",
                                      "for i, j in itertools.product(range(1, 2 + 1), range(1, 2 + 1)):",
                                      "    _cmp_expr_1[(i, j)] = model.addVar(vtype=GRB.BINARY)"}));
  // A comparison used as a value inside a side of a pre-built one is made
  // inline, inside the pre-built loop.
  lines = lines_written(g.gen, [&] {
    // The inner comparison y >= 1 has no loop variable, yet it is numbered 3 and written inline
    // inside the loop that builds _cmp_expr_2.
    g.gen._traverse_expression(
        sum({it("i", rng(1, 2))},
            bin("*", num(2),
                paren(bin(">=", bin("+", ix("x", {ref("i"), num(1)}), paren(bin(">=", nm("y"), num(1)))), num(1))))),
        {});
  });
  EXPECT_EQ(lines[0], "_cmp_expr_2 = {}");
  EXPECT_EQ(lines[1], "for i in range(1, 2 + 1):");
  EXPECT_EQ(lines[2], "    _cmp_expr_2[(i,)] = model.addVar(vtype=GRB.BINARY)");
  EXPECT_EQ(lines[3], "    _cmp_expr_3 = model.addVar(vtype=GRB.BINARY)");
  EXPECT_EQ(g.gen.indent_level, 0);
}

// Here j belongs to the forall and i to the sum inside the constraint.
TEST(ComparisonAsValue, InsideAForallBodyOnlyTheSumIsPrebuilt) {
  Gen g(
      {dvar_ix("x", "float", {dim_range(1, 3), dim_range(1, 2)})},
      {forall({it("j", rng(1, 2))},
              con(">=",
                  sum({it("i", rng(1, 3))}, bin("*", num(1), paren(bin(">=", ix("x", {ref("i"), ref("j")}), num(1))))),
                  num(2)))});
  // The forall is generated as the script's own loop over j. The pre-built map is emitted inside
  // that loop body and reset for each j.
  auto lines = lines_written(g.gen, [&] { g.gen._generate_constraints(g.gen.ast["constraints"]); });
  // The forall's j is a loop of the script and is never looped again; the
  // binaries are pre-built over i only, inside the forall body.
  EXPECT_EQ(lines[1], "for j in range(1, 2 + 1):");
  EXPECT_EQ(lines[2], "    _cmp_expr_1 = {}");
  EXPECT_EQ(lines[3], "    for i in range(1, 3 + 1):");
  // The line before the last holds the sum's constraint. Its name joins the constraint's index c0
  // with the loop variable j.
  EXPECT_EQ(lines.at(lines.size() - 2),
            "    model.addConstr(gp.quicksum((1 * _cmp_expr_1[(i,)]) for i in range(1, 3 + 1)) >= 2, name='c0_j')");
}

// A scope key is always tuple text: one iterator gets a trailing comma, none gives "()", and a
// renaming map substitutes each name, as a becomes b.
TEST(Scope, KeysAndAccessors) {
  Gen g({});
  EXPECT_EQ(g.gen._format_scope_key_expr({"i"}, {}), "(i,)");
  EXPECT_EQ(g.gen._format_scope_key_expr({"i", "j"}, {}), "(i, j)");
  EXPECT_EQ(g.gen._format_scope_key_expr({}, {}), "()");
  EXPECT_EQ(g.gen._format_scope_key_expr({"a"}, {{"a", "b"}}), "(b,)");
  EXPECT_TRUE(g.gen._active_scope_iterators({}).empty());

  // With no length name or variable, the second accessor is empty. Once len_var is set, an
  // unscoped meta returns both names bare.
  GurobiCodeGenerator::ComparisonSumMeta unscoped{"_cmp_sum_list_1", std::nullopt, std::nullopt, {}, 0};
  EXPECT_EQ(g.gen._comparison_sum_accessors(unscoped, {}).second, std::nullopt);
  unscoped.len_var = "_cmp_sum_list_1_len";
  EXPECT_EQ(g.gen._comparison_sum_accessors(unscoped, {}),
            (std::pair<std::string, std::optional<std::string>>{"_cmp_sum_list_1", "_cmp_sum_list_1_len"}));
  GurobiCodeGenerator::ComparisonSumMeta scoped{"_cmp_sum_list_1", std::nullopt, "_cmp_sum_list_1_len", {"j"}, 0};
  // A scoped meta indexes the list and its length by the key of its scope iterators, built through
  // the renaming. With the length name cleared, the first accessor still follows the renaming, as
  // j to k gives (k,).
  EXPECT_EQ(g.gen._comparison_sum_accessors(scoped, {{"j", "j"}}),
            (std::pair<std::string, std::optional<std::string>>{"_cmp_sum_list_1[(j,)]", "_cmp_sum_list_1_len[(j,)]"}));
  scoped.len_name.reset();
  EXPECT_EQ(g.gen._comparison_sum_accessors(scoped, {{"j", "k"}}).first, "_cmp_sum_list_1[(k,)]");
}

// ---- models on the HiGHS runtime ----

TEST(ReifySolves, BoundValuesStayFeasible) {
  // x in [0, 10] and b == (x >= 4): x = 10 with b = 1 must stay feasible.
  auto s = solve(model({dvar("x", "float"), dvar("b", "boolean")}, maximize(nm("x")),
                       {con(">=", nm("x"), num(0)), con("<=", nm("x"), num(10)),
                        con("==", nm("b"), paren(bin(">=", nm("x"), num(4))))}));
  // A wrong big-M would make b == (x >= 4) cut off x = 10, so the optimum would fall below 10.
  ASSERT_EQ(s.run.exit_code, 0) << s.run.stderr_text << s.script;
  ASSERT_EQ(s.status(), "OPTIMAL");
  EXPECT_NEAR(s.objective(), 10.0, 1e-7);

  // x fixed at 4 and compared with 4: the model stays feasible, b = 1.
  s = solve(model({dvar("x", "float"), dvar("b", "boolean")}, maximize(nm("b")),
                  {con("==", nm("x"), num(4)), con("==", nm("b"), paren(bin(">=", nm("x"), num(4))))}));
  // With x fixed at 4, x - 4 spans only 0..0, so M is the EPS floor. b = 1 must still satisfy x -
  // 4 >= 0 there.
  ASSERT_EQ(s.status(), "OPTIMAL") << s.run.stdout_text << s.script;
  EXPECT_NEAR(s.objective(), 1.0, 1e-7);
}

TEST(ReifySolves, EqualityInBothDirections) {
  const std::vector<Value> decls = {dvar("x", "int"), dvar("b", "boolean")};
  const Value tie = con("==", nm("b"), paren(bin("==", nm("x"), num(3))));
  // x = 3 forces b = 1: min 2x + b over x >= 3 is 7 (x = 3, b = 1).
  auto s = solve(model(decls, minimize(bin("+", bin("*", num(2), nm("x")), nm("b"))),
                       {con(">=", nm("x"), num(3)), con("<=", nm("x"), num(10)), tie}));
  // x = 3 has b forced to 1, while x = 4 would give 2*4 = 8, so 7 shows that the equality sets b.
  ASSERT_EQ(s.status(), "OPTIMAL") << s.run.stderr_text << s.script;
  EXPECT_NEAR(s.objective(), 7.0, 1e-7);
  // b = 1 forces x = 3: max 10b - x is 7.
  s = solve(model(decls, maximize(bin("-", bin("*", num(10), nm("b")), nm("x"))),
                  {con(">=", nm("x"), num(0)), con("<=", nm("x"), num(10)), tie}));
  ASSERT_EQ(s.status(), "OPTIMAL");
  EXPECT_NEAR(s.objective(), 7.0, 1e-7);
}

TEST(ReifySolves, CountOfEqualitiesBoundedFromAbove) {
  // At most one x[i] may equal 2: max sum x over x[i] in 0..2 is 2 + 1 + 1.
  auto s = solve(
      model({dvar_ix("x", "int", {dim_range(1, 3)})}, maximize(sum({it("i", rng(1, 3))}, ix("x", {ref("i")}))),
            {forall({it("i", rng(1, 3))},
                    Value::list({con(">=", ix("x", {ref("i")}), num(0)), con("<=", ix("x", {ref("i")}), num(2))})),
             con("<=", sum({it("i", rng(1, 3))}, paren(bin("==", ix("x", {ref("i")}), num(2)))), num(1))}));
  ASSERT_EQ(s.status(), "OPTIMAL") << s.run.stderr_text << s.script;
  // Here the best choice is one x[i] at 2 and the other two at 1, each of those two having x[i] ==
  // 2 false.
  EXPECT_NEAR(s.objective(), 4.0, 1e-7);
}

TEST(ReifySolves, BoundOnOneElementDoesNotCapTheOthers) {
  // x[1] <= 5 must not make 5 the bound of x[2] in b == (x[2] >= 50).
  auto s = solve(model({dvar_ix("x", "float+", {dim_range(1, 2)}), dvar("b", "boolean")}, maximize(ix("x", {num(2)})),
                       {con("<=", ix("x", {num(1)}), num(5)), con("<=", bin("*", num(2), ix("x", {num(2)})), num(200)),
                        con("==", nm("b"), paren(bin(">=", ix("x", {num(2)}), num(50))))}));
  // From 2*x[2] <= 200, x[2] reaches 100. If 5 were taken as x[2]'s bound, M would be about 45 and
  // would cut off x[2] = 100 with b = 1.
  ASSERT_EQ(s.status(), "OPTIMAL") << s.run.stderr_text << s.script;
  EXPECT_NEAR(s.objective(), 100.0, 1e-6);
}

TEST(ReifySolves, FilteredSumWithTermsFromOneToTwo) {
  // y[i] in [1, 2]; the filtered sum over i in 3..4 can be 2, below the 4
  // that four unfiltered terms would give.
  const Value filtered = sum({it("i", rng(1, 4))}, ix("y", {ref("i")}), bin(">", nm("i"), num(2)));
  auto s = solve(model({dvar_ix("y", "float", {dim_range(1, 4)}), dvar("b", "boolean")}, minimize(filtered),
                       {forall({it("i", rng(1, 4))}, Value::list({con(">=", ix("y", {ref("i")}), num(1)),
                                                                  con("<=", ix("y", {ref("i")}), num(2))})),
                        con("==", nm("b"), paren(bin(">=", filtered, num(8))))}));
  ASSERT_EQ(s.status(), "OPTIMAL") << s.run.stderr_text << s.script;
  // The minimum is y[3] = y[4] = 1, summing to 2. Since the filtered sum cannot reach 8, b is 0.
  EXPECT_NEAR(s.objective(), 2.0, 1e-6);
}

}  // namespace
}  // namespace milp_emitter::testing
