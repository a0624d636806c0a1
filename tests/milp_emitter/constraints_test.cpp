// Constraint emitters: comparison forms, forall blocks (loops, filters,
// names, labels), filter conditions, and ordinary models solved on the
// HiGHS runtime.
#include <gtest/gtest.h>

#include "milp_emitter/ast_build.h"
#include "milp_emitter/generator_test_util.h"

namespace milp_emitter::testing {
namespace {

using namespace ast;

struct Gen {
  GurobiCodeGenerator gen;
  explicit Gen(std::vector<Value> decls, Value data = Value::map())
      : gen(model(std::move(decls), minimize(num(0)), {}), data) {
    for (const Value& d : gen.ast["declarations"].items()) {
      const std::string t = d["type"].as_str();
      if (t == "dvar" || t == "dvar_indexed") gen.gurobi_var_map[d["name"].as_str()] = d["name"].as_str();
    }
  }
  // Lines written for `c` as the model's first constraint.
  std::vector<std::string> emit(const Value& c, const std::string& prefix = "c0") {
    return lines_written(gen, [&] { gen._generate_single_constraint(c, prefix, {}); });
  }
};

std::vector<Value> basic_decls() {
  return {dvar("x", "int"),
          dvar("y", "float"),
          dvar("b", "boolean"),
          dvar("b2", "boolean"),
          dvar_ix("z", "int", {dim_range(1, 3)}),
          param("n", 5)};
}

// Each case emits one constraint named with the default prefix "c0". A strict operator between
// integer-valued sides turns into a non-strict one shifted by 1: x > 5 becomes x >= (5) + 1. If
// either side may be fractional (y, or the literal 2.5), the shift is 1e-05 instead. A comparison
// compared with true or 1 keeps its own operator. Compared with false or 0, it takes the negated
// operator: (x > 3) == 0 becomes x <= 3.
TEST(ComparisonConstraint, PlainLines) {
  Gen g(basic_decls());
  const auto x = nm("x");
  struct Case {
    Value c;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Whole sides (the integer x against a whole number) separate by 1;
      // a continuous side keeps the margin EPS.
      {con(">", x, num(5)), "model.addConstr(x >= (5) + 1, name='c0')"},
      {con("<", x, nm("y")), "model.addConstr(x <= (y) - 1e-05, name='c0')"},
      {con(">", x, fnum(2.5)), "model.addConstr(x >= (2.5) + 1e-05, name='c0')"},
      {con(">=", x, num(3)), "model.addConstr(x >= 3, name='c0')"},
      {con("==", x, num(3)), "model.addConstr(x == 3, name='c0')"},
      {con("==", paren(paren(bin(">=", x, num(3)))), truth(true)), "model.addConstr(x >= 3, name='c0')"},
      {con("==", truth(true), paren(con(">=", x, num(3)))), "model.addConstr(x >= 3, name='c0')"},
      // A comparison compared with false, 0 or != true is its negation.
      {con("==", paren(bin(">=", x, num(3))), truth(false)), "model.addConstr(x <= (3) - 1, name='c0')"},
      {con("!=", paren(bin(">=", x, num(3))), truth(true)), "model.addConstr(x <= (3) - 1, name='c0')"},
      {con("==", paren(bin(">=", nm("y"), num(3))), truth(false)), "model.addConstr(y <= (3) - 1e-05, name='c0')"},
      {con("==", paren(bin(">", x, num(3))), num(0)), "model.addConstr(x <= 3, name='c0')"},
      {con("==", paren(bin("<=", x, num(3))), num(1)), "model.addConstr(x <= 3, name='c0')"},
      {labelled(con("<=", x, num(4)), "lim"), "model.addConstr(x <= 4, name='lim')"},
      {con("=>", x, num(4)), "model.addConstr(x => 4, name='c0')"},
  };
  // Each table entry must produce exactly one output line, so none of these forms may create a
  // helper variable.
  for (const auto& c : cases) {
    const auto lines = g.emit(c.c);
    ASSERT_EQ(lines.size(), 1u) << c.c.repr();
    EXPECT_EQ(lines[0], c.want) << c.c.repr();
  }
  // A constraint node without a "right" key throws KeyError, and its message is the quoted key
  // name.
  try {
    g.emit(node("constraint", {{"op", ">="}, {"left", x}}));
    ADD_FAILURE();
  } catch (const mavrek::KeyError& e) {
    EXPECT_EQ(e.message(), "'right'");
  }
}

// Tying a boolean variable to a comparison of variables first creates a new binary variable, then
// equates the boolean with it. The helper name's counter lives on the generator, so the second
// emit in the same generator gets _cmp_expr_2.
TEST(ComparisonConstraint, BooleanVariableTiedToAComparison) {
  Gen g(basic_decls());
  auto lines = g.emit(con("==", nm("b"), paren(bin(">=", nm("x"), num(3)))));
  EXPECT_EQ(lines.front(), "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY)");
  EXPECT_EQ(lines.back(), "model.addConstr(b == _cmp_expr_1, name='c0')");
  lines = g.emit(con("<=", paren(bin(">=", nm("x"), num(3))), nm("b")));
  EXPECT_EQ(lines.back(), "model.addConstr(_cmp_expr_2 <= b, name='c0')");
  // Constant comparison: no binary.
  lines = g.emit(con("==", nm("b"), paren(con(">=", nm("n"), num(3)))));
  EXPECT_EQ(lines, std::vector<std::string>{"model.addConstr(b == (1 if ((n >= 3)) else 0), name='c0')"});
  // Not taken: parenthesised variable, a strict operator, an integer variable.
  EXPECT_EQ(g.emit(con("<", nm("b"), paren(bin(">=", nm("x"), num(3))))).size(), 1u);
}

// A sum over i in 1..3 of the parenthesised comparison z[i] >= 1 counts how many of those
// comparisons hold. It is collected into a list _cmp_sum_list_1 and bounded through gp.quicksum. A
// strict bound becomes an inclusive one: > 2 gives >= 3 and < 2 gives <= 1. A fractional strict
// bound rounds: > 2.5 gives >= 3.0, < 2.5 gives <= 2.0. The whole-number float > 2.0 still gives
// >= 3.0.
TEST(ComparisonConstraint, CountBounds) {
  Gen g(basic_decls());
  auto count = [] { return sum({it("i", rng(1, 3))}, paren(bin(">=", ix("z", {ref("i")}), num(1)))); };
  struct Case {
    std::string op;
    Value k;
    std::string want;
  };
  const std::vector<Case> cases = {
      {">=", num(2), ">= 2"},     {">", num(2), ">= 3"},      {"<", num(2), "<= 1"},
      {"==", num(2), "== 2"},     {"<=", num(2), "<= 2"},     {">=", fnum(2.5), ">= 2.5"},
      {">", fnum(2.5), ">= 3.0"}, {"<", fnum(2.5), "<= 2.0"}, {">", fnum(2.0), ">= 3.0"},
  };
  // Every count after the first reuses the first list through its structure
  // and still takes the count form.
  for (const auto& c : cases) {
    const auto lines = g.emit(con(c.op, count(), c.k));
    // Count constraints take the prefix plus "_card" as their name.
    EXPECT_EQ(lines.back(), "model.addConstr(gp.quicksum(_cmp_sum_list_1) " + c.want + ", name='c0_card')")
        << c.op << c.k.repr();
  }
  // All nine emits share one comparison list, so the counter that numbers these lists has advanced
  // only once.
  EXPECT_EQ(*g.gen._sum_cmp_counter, 1);
}

// x == (count >= 2) over an integer x is written as four rows: bounds keep x in 0..1, and two
// linear rows tie x to the count. Take length 3 as a worked case. When x = 1, row 1 forces the
// count to be at least 2 (2 - count <= 0). When x = 0, row 2 forces count <= 1. When x = 1, row 2
// relaxes to count <= 1 + 2 = 3.
TEST(ComparisonConstraint, ReifiedCardinality) {
  Gen g(basic_decls());
  auto card = [](const std::string& op, Value k) {
    return paren(bin(op, sum({it("i", rng(1, 3))}, paren(bin(">=", ix("z", {ref("i")}), num(1)))), k));
  };
  // Returns the last n lines. The caller must pass n no larger than lines.size().
  auto tail = [](std::vector<std::string> lines, std::size_t n) {
    return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(n), lines.end());
  };
  EXPECT_EQ(tail(g.emit(con("==", nm("x"), card(">=", num(2)))), 5),
            (std::vector<std::string>{
                "# Reified cardinality (binop): x == (sum(comparisons) >= 2)",
                "model.addConstr(x >= 0, name='c0_reif_card_lb')", "model.addConstr(x <= 1, name='c0_reif_card_ub')",
                "model.addConstr(2 * x - gp.quicksum(_cmp_sum_list_1) <= 0, name='c0_reif_card1')",
                "model.addConstr(gp.quicksum(_cmp_sum_list_1) - (2-1) - (_cmp_sum_list_1_len - 2 + 1) * x <= 0, "
                "name='c0_reif_card2')"}));
  // A continuous left side is tied to a binary; a fractional bound is
  // rounded up (">= 2.5" is ">= 3", "> 2.5" too).
  EXPECT_EQ(tail(g.emit(con("==", nm("y"), card(">", fnum(2.5))), "c1"), 5),
            (std::vector<std::string>{
                "# Reified cardinality (binop): y == (sum(comparisons) >= 3.0)",
                "_reif_card_bin_c1 = model.addVar(vtype=GRB.BINARY)",
                "model.addConstr(y == _reif_card_bin_c1, name='c1_reif_card_tie')",
                "model.addConstr(3.0 * _reif_card_bin_c1 - gp.quicksum(_cmp_sum_list_1) <= 0, name='c1_reif_card1')",
                "model.addConstr(gp.quicksum(_cmp_sum_list_1) - (3.0-1) - (_cmp_sum_list_1_len - 3.0 + 1) * "
                "_reif_card_bin_c1 <= 0, name='c1_reif_card2')"}));
}

// Two booleans that must differ need no helper: their sum equals 1. Against a constant, a binary
// flag picks which side of 3 x lies on. With flag 0, row 1 forces x - 3 >= 1. With flag 1, row 2
// forces 3 - x >= 1. Without collected bounds the big-M is 1000000.0.
TEST(ComparisonConstraint, NotEqual) {
  Gen g(basic_decls());
  EXPECT_EQ(g.emit(con("!=", nm("b"), nm("b2"))),
            std::vector<std::string>{"model.addConstr(b + b2 == 1, name='c0_xor')"});
  // Integer sides: separation 1; no bounds: big-M one million.
  EXPECT_EQ(g.emit(con("!=", nm("x"), num(3))),
            (std::vector<std::string>{"neq_flag_c0 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c0')",
                                      "model.addConstr(x - 3 + 1000000.0 * neq_flag_c0 >= 1, name='c0_neq1')",
                                      "model.addConstr(3 - x + 1000000.0 * (1 - neq_flag_c0) >= 1, name='c0_neq2')"}));
  // A continuous side: separation EPS; inside a loop the flag has no name.
  const auto lines = lines_written(g.gen, [&] {
    // A non-empty iterator map stands for code inside a loop. There the flag variable is created
    // without a name= argument, while the constraints keep their prefixed names.
    g.gen._generate_single_constraint(con("!=", nm("y"), num(3)), "c3_i", {{"i", "i"}});
  });
  EXPECT_EQ(lines[0], "neq_flag_c3_i = model.addVar(vtype=GRB.BINARY)");
  EXPECT_EQ(lines[1], "model.addConstr(y - 3 + 1000000.0 * neq_flag_c3_i >= 1e-05, name='c3_i_neq1')");
  // Bounds (0, 10) against 3 with separation 1: M = 8.
  Gen bounded({dvar("x", "int")});
  bounded.gen._collected_lbs = std::map<std::string, double>{{"x", 0.0}};
  bounded.gen._collected_ubs = std::map<std::string, double>{{"x", 10.0}};
  EXPECT_EQ(bounded.emit(con("!=", nm("x"), num(3)))[1],
            "model.addConstr(x - 3 + 8.0 * neq_flag_c0 >= 1, name='c0_neq1')");
}

// The unknown name "nope" inside a count throws ValueError. After the throw, no lines have been
// added, the preset indent level 2 is unchanged, and no label expression is left active. The same
// holds for a forall block: it must also unwind its loop depth and its iterator ranges.
TEST(ComparisonConstraint, FailureLeavesTheGeneratorAsItWas) {
  Gen g(basic_decls());
  g.gen.indent_level = 2;
  const auto before = g.gen.gurobi_code_lines.size();
  const Value bad = con(">=", sum({it("i", rng(1, 3))}, paren(bin(">=", ix("z", {ref("i")}), nm("nope")))), num(2));
  EXPECT_THROW(g.emit(bad), mavrek::ValueError);
  EXPECT_EQ(g.gen.gurobi_code_lines.size(), before);
  EXPECT_EQ(g.gen.indent_level, 2);
  EXPECT_FALSE(g.gen._active_label_name_expr.has_value());
  const Value bad_forall = forall({it("i", rng(1, 3))}, con(">=", ix("z", {ref("i")}), nm("nope")));
  EXPECT_THROW(g.emit(bad_forall), mavrek::ValueError);
  EXPECT_EQ(g.gen.indent_level, 2);
  EXPECT_EQ(g.gen._materialized_loop_depth.value_or(0), 0);
  EXPECT_TRUE(!g.gen._active_iterator_ranges || g.gen._active_iterator_ranges->empty());
}

// ---- forall blocks ----

TEST(Forall, LoopsFiltersAndNames) {
  // S is a set of ints, and R is a range from 1 to the parameter n. x is a float variable indexed
  // twice, so each forall body indexes it with a pair.
  Gen g({dvar_ix("x", "float", {dim_range(1, 3), dim_range(1, 3)}), typed_set("S", {1, 2}), param("n", 3),
         range_decl("R", num(1), nm("n"))});
  const auto xij = ix("x", {ref("i"), ref("j")});
  // Two independent iterators make one loop over itertools.product, preceded by an import line.
  // The filter becomes an if line inside the loop. The constraint name joins the prefix with the
  // iterator names.
  auto lines = g.emit(forall({it("i", rng(num(1), nm("n"))), it("j", named_set("S"))}, con(">=", xij, num(0)),
                             bin("!=", nm("i"), nm("j"))),
                      "c3");
  EXPECT_EQ(lines, (std::vector<std::string>{"import itertools  # needed for multi-index forall",
                                             "for i, j in itertools.product(range(1, n + 1), S):", "    if (i != j):",
                                             "        model.addConstr(x[(i, j)] >= 0, name='c3_i_j')"}));
  // A range that names an earlier iterator gives nested loops.
  lines = g.emit(
      forall({it("i", named_range("R")), it("j", rng(bin("+", nm("i"), num(1)), nm("n")))}, con(">=", xij, num(0))));
  // The named range R expands to range(1, n + 1). Because j's start refers to i, j gets a nested
  // loop instead of a product.
  EXPECT_EQ(lines, (std::vector<std::string>{"for i in range(1, n + 1):", "    for j in range((i + 1), n + 1):",
                                             "        model.addConstr(x[(i, j)] >= 0, name='c0_i_j')"}));
  // A list of constraints, a nested block and a label template.
  Value templ = con("<=", xij, num(1));
  // A label template builds the constraint name at run time from the literal "cap" and the current
  // iterator values. That name replaces the generated one.
  templ.set_item("label_template", Value::map({{"name", "cap"}, {"iterators", Value::list({"i", "j"})}}));
  lines = g.emit(forall({it("i", rng(1, 2))},
                        Value::list({forall({it("j", rng(1, 2))}, con(">=", xij, num(0))), templ.shallow_copy()})));
  // The nested forall is item 0 of the outer body, so its name carries "_0" after the outer
  // iterator. The templated constraint sits one level shallower.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "for i in range(1, 2 + 1):", "    for j in range(1, 2 + 1):",
                "        model.addConstr(x[(i, j)] >= 0, name='c0_i_0_j')",
                "    model.addConstr(x[(i, j)] <= 1, name=('cap' + '[' + ','.join(str(v) for v in [i, j]) + ']'))"}));
  // An empty body still gives a valid block.
  EXPECT_EQ(g.emit(forall({it("i", rng(1, 2))}, Value::list(), bin(">", nm("i"), num(1)))),
            (std::vector<std::string>{"for i in range(1, 2 + 1):", "    if (i > 1):", "        pass"}));
  // Once the blocks above are written, the loop depth is back to 0 and no iterator ranges remain
  // active.
  EXPECT_EQ(g.gen._materialized_loop_depth, 0);
  EXPECT_TRUE(g.gen._active_iterator_ranges->empty());
  // A forall node with neither a "constraint" nor a "constraints" key throws ValueError.
  try {
    g.emit(node("forall_constraint", {{"iterators", Value::list({it("i", rng(1, 2))})}}));
    ADD_FAILURE();
  } catch (const mavrek::ValueError& e) {
    EXPECT_EQ(e.message(), "Forall constraint node missing 'constraint' or 'constraints' key.");
  }
}

// Unknown range names, a range name used where a set is expected, and unknown node types each
// throw ValueError with the message listed. A set name used as a range is accepted and translates
// to the bare set name.
TEST(Forall, RangeErrors) {
  Gen g({typed_set("S", {1}), range_decl("R", num(1), num(2))});
  struct Case {
    Value range;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{named_range("Q"), "Range or set 'Q' not found in declarations."},
                                         {named_set("R"), "Set 'R' not found in declarations."},
                                         {node("odd"), "Unsupported range type for forall: odd"}}) {
    try {
      g.gen._forall_range_expr(c.range, {});
      ADD_FAILURE() << c.message;
    } catch (const mavrek::ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_EQ(g.gen._forall_range_expr(named_range("S"), {}), "S");
  // A range whose bound loops over the range itself is refused, not recursed.
  Gen self({range_decl("I", num(1), sum({it("j", named_range("I"))}, num(1)))});
  EXPECT_THROW(self.gen._forall_range_expr(named_range("I"), {}), mavrek::SemanticError);
  // A data item whose dimension starts at a value read from the item itself
  // stops at a fixed depth with an error, not with an exhausted stack.
  Value dim = dim_named_range("R");
  dim.set_item("start", ix("p", {num(1)}));
  Gen loop({range_decl("R", num(1), num(2)), param_ix("p", {dim}, Value::list({1, 2}))});
  EXPECT_THROW(loop.gen._traverse_expression(ix("p", {num(1)}), {}), mavrek::RuntimeError);
  EXPECT_EQ(loop.gen._translation_depth, 0);
  EXPECT_EQ(g.gen._forall_range_expr(node("named_set_dimension", {{"name", "S"}}), {}), "S");
}

// Filter conditions render as Python source. Integers print as they are, strings are quoted, and a
// null node or a missing operand becomes None. A data array over 1..3 is indexed from zero: p[i]
// becomes p[((i) - 1)]. In a sum, a truth-valued body becomes 1 if ... else 0, so only the terms
// that hold are counted; a value body is summed directly.
TEST(IndexCondition, Forms) {
  Gen g({dvar_ix("x", "float", {dim_range(1, 3)}), param_ix("p", {dim_range(1, 3)}, Value::list({1, 2, 3})),
         param("n", 3)});
  const IteratorMap its{{"i", "i"}, {"k", "k"}};
  struct Case {
    Value node;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Value(3), "3"},
      {Value("i"), "'i'"},
      {Value(), "None"},
      {node("binop", {{"op", ">="}, {"left", nm("i")}}), "(i >= None)"},
      {node("not"), "(not (None))"},
      {truth(true), "True"},
      {node("boolean_literal"), "False"},
      {fnum(2.0), "2.0"},
      {paren(bin("<", nm("i"), nm("k"))), "((i < k))"},
      {node("and", {{"left", nm("a")}, {"right", nm("b")}}), "((a) and (b))"},
      {con("<=", nm("i"), num(2)), "(i <= 2)"},
      {ix("p", {ref("i")}), "p[((i) - 1)]"},
      // A value body is summed; only a truth-valued body counts the terms
      // that hold.
      {sum({}, nm("i")), "sum((i) )"},
      {sum({it("j", rng(num(1), nm("n")))}, ix("p", {ref("j")})), "sum((p[((j) - 1)]) for j in range(1, n + 1))"},
      {sum({}, node("not", {{"value", nm("a")}})), "sum((1 if ((not (a))) else 0) )"},
      {bin(">=", sum({it("j", rng(num(1), nm("n")))}, bin("<", nm("j"), nm("k")), bin("!=", nm("j"), nm("i"))), num(2)),
       "(sum((1 if ((j < k)) else 0) for j in range(1, n + 1) if (j != i)) >= 2)"},
      {node("uminus", {{"value", nm("n")}}), "-(n)"},
  };
  // The iterator map names i and k for every case.
  for (const auto& c : cases) EXPECT_EQ(g.gen._emit_index_condition(c.node, its), c.want) << c.node.repr();
  // Filter conditions may use only data and iterators, so a condition that mentions the decision
  // variable x throws ValueError.
  try {
    g.gen._emit_index_condition(bin(">", ix("x", {ref("i")}), num(0)), its);
    ADD_FAILURE();
  } catch (const mavrek::ValueError& e) {
    EXPECT_EQ(e.message(), "Index constraint may not reference decision variables.");
  }
}

// ---- models on the HiGHS runtime ----

Value xi(const char* i) { return ix("x", {ref(i)}); }
// Bounds each x[i], for i in 1..n, to the interval [0, 1].
Value x01_bounds(std::int64_t n) {
  return forall({it("i", rng(1, n))}, Value::list({con(">=", xi("i"), num(0)), con("<=", xi("i"), num(1))}));
}
// Counts the i in 1..n for which x[i] >= 1.
Value count_x(std::int64_t n) { return sum({it("i", rng(1, n))}, paren(bin(">=", xi("i"), num(1)))); }

struct SolveCase {
  std::string what;
  Value root;
  std::string status;
  double objective;
};

// Each case is generated, run and solved. The script must exit with code 0 and report the expected
// status. The objective is checked only for OPTIMAL cases, within 1e-6. Failure messages include
// the script and the solver output.
void run_cases(const std::vector<SolveCase>& cases) {
  for (const auto& c : cases) {
    auto s = solve(c.root);
    ASSERT_EQ(s.run.exit_code, 0) << c.what << "\n" << s.run.stderr_text << "\n" << s.script;
    ASSERT_EQ(s.status(), c.status) << c.what << "\n" << s.run.stdout_text << "\n" << s.script;
    if (c.status == "OPTIMAL") {
      EXPECT_NEAR(s.objective(), c.objective, 1e-6) << c.what << "\n" << s.script;
    }
  }
}

TEST(ConstraintSolves, DecisionsOnCountsAndComparisons) {
  const auto x3 = dvar_ix("x", "int", {dim_range(1, 3)});
  const auto sum_x = sum({it("i", rng(1, 3))}, xi("i"));
  run_cases({
      {"count > 2.5 means at least 3", model({x3}, minimize(sum_x), {x01_bounds(3), con(">", count_x(3), fnum(2.5))}),
       "OPTIMAL", 3},
      {"count < 2.5 means at most 2", model({x3}, maximize(sum_x), {x01_bounds(3), con("<", count_x(3), fnum(2.5))}),
       "OPTIMAL", 2},
      {"y == (count >= 2.5) with two comparisons true gives y = 0",
       model({x3, dvar("y", "int")}, maximize(nm("y")),
             {x01_bounds(3), con("==", sum_x, num(2)), con("==", nm("y"), paren(bin(">=", count_x(3), fnum(2.5))))}),
       "OPTIMAL", 0},
      {"a continuous left side of a reified count is 0 or 1",
       model({x3, dvar("y", "float")}, minimize(nm("y")),
             {x01_bounds(3), con("==", sum_x, num(2)), con("==", nm("y"), paren(bin(">=", count_x(3), num(2))))}),
       "OPTIMAL", 1},
      {"a count and a reified count over the same sum",
       model({x3, dvar("y", "int")}, minimize(bin("+", sum_x, bin("*", num(10), nm("y")))),
             {x01_bounds(3), con(">=", count_x(3), num(1)), con("==", nm("y"), paren(bin(">=", count_x(3), num(2))))}),
       "OPTIMAL", 1},
      {"(x >= 3) == false",
       model({dvar("x", "int")}, maximize(nm("x")),
             {con("<=", nm("x"), num(10)), con("==", paren(bin(">=", nm("x"), num(3))), truth(false))}),
       "OPTIMAL", 2},
      {"(x >= 3) == 1",
       model({dvar("x", "int")}, minimize(nm("x")),
             {con(">=", nm("x"), num(0)), con("==", paren(bin(">=", nm("x"), num(3))), num(1))}),
       "OPTIMAL", 3},
      {"x != 3 over a continuous x keeps 3.5",
       model({dvar("x", "float")}, maximize(nm("x")),
             {con("<=", nm("x"), fnum(3.5)), con(">=", nm("x"), num(0)), con("!=", nm("x"), num(3))}),
       "OPTIMAL", 3.5},
      {"b == (n >= 3) over data",
       model({dvar("b", "boolean"), param("n", 5)}, minimize(nm("b")),
             {con("==", nm("b"), paren(con(">=", nm("n"), num(3))))}),
       "OPTIMAL", 1},
  });
}

// For each j, two of the three x[i][j] must be 1, so the minimum is 2 + 2 = 4. The two overlapping
// counts need both of x1 and x2 plus one of x3 or x4, which is 3. The pairs i < j in 1..3 are
// (1,2), (1,3) and (2,3), giving 3. The filter t > 1 keeps x[t - 1] inside 1..2, and setting both
// x to 1 gives 2 + 2 - 1 - 1 = 2.
TEST(ConstraintSolves, ForallAndSumsOfComparisons) {
  const auto x32 = dvar_ix("x", "int", {dim_range(1, 3), dim_range(1, 2)});
  const auto xij = ix("x", {ref("i"), ref("j")});
  const auto sum_x = sum({it("i", rng(1, 3)), it("j", rng(1, 2))}, xij);
  const auto bounds =
      forall({it("i", rng(1, 3)), it("j", rng(1, 2))}, Value::list({con(">=", xij, num(0)), con("<=", xij, num(1))}));
  const auto dvar_pairs = dvar_ix("x", "int", {dim_range(1, 3), dim_range(1, 3)});
  run_cases({
      {"a count per forall iteration",
       model({x32}, minimize(sum_x),
             {bounds, forall({it("j", rng(1, 2))},
                             con(">=", sum({it("i", rng(1, 3))}, paren(bin(">=", xij, num(1)))), num(2)))}),
       "OPTIMAL", 4},
      {"a comparison used as a value in a sum in a forall",
       model({x32}, minimize(sum_x),
             {bounds,
              forall({it("j", rng(1, 2))},
                     con(">=", sum({it("i", rng(1, 3))}, bin("*", num(1), paren(bin(">=", xij, num(1))))), num(2)))}),
       "OPTIMAL", 4},
      {"two counts over different ranges",
       model({dvar_ix("x", "int", {dim_range(1, 4)})}, minimize(sum({it("i", rng(1, 4))}, xi("i"))),
             {x01_bounds(4), con(">=", count_x(2), num(2)), con(">=", count_x(4), num(3))}),
       "OPTIMAL", 3},
      {"dependent forall ranges",
       model({dvar_pairs}, minimize(sum({it("i", rng(1, 3)), it("j", rng(1, 3))}, xij)),
             {forall({it("i", rng(1, 3)), it("j", rng(bin("+", nm("i"), num(1)), num(3)))}, con(">=", xij, num(1))),
              forall({it("i", rng(1, 3)), it("j", rng(1, 3))}, con(">=", xij, num(0)))}),
       "OPTIMAL", 3},
      {"a filter guards the pre-built binaries",
       model({dvar_ix("x", "int", {dim_range(1, 2)})},
             maximize(bin("-",
                          sum({it("t", rng(1, 3))},
                              bin("*", num(2), paren(bin(">=", ix("x", {bin("-", ref("t"), num(1))}), num(1)))),
                              bin(">", nm("t"), num(1))),
                          sum({it("i", rng(1, 2))}, xi("i")))),
             {x01_bounds(2)}),
       "OPTIMAL", 2},
      {"an empty forall body",
       model({dvar("x", "float")}, minimize(nm("x")),
             {con(">=", nm("x"), num(1)), forall({it("i", rng(1, 2))}, Value::list())}),
       "OPTIMAL", 1},
  });
}

// The production plan reaches 36 at a = 2, b = 6: 3*2 + 5*6. The knapsack's best choice is items 2
// and 4: weight 6 + 4 = 10, value 13 + 8 = 21.
TEST(ConstraintSolves, OrdinaryModels) {
  // Production plan: max 3a + 5b, a <= 4, 2b <= 12, 3a + 2b <= 18 -> 36.
  const auto prod =
      model({dvar_ix("q", "float+", {dim_range(1, 2)}), param_ix("profit", {dim_range(1, 2)}, Value::list({3, 5}))},
            maximize(sum({it("p", rng(1, 2))}, bin("*", ix("profit", {ref("p")}), ix("q", {ref("p")})))),
            {con("<=", ix("q", {num(1)}), num(4)), con("<=", bin("*", num(2), ix("q", {num(2)})), num(12)),
             con("<=", bin("+", bin("*", num(3), ix("q", {num(1)})), bin("*", num(2), ix("q", {num(2)}))), num(18))});
  // Knapsack: values 10, 13, 7, 8, weights 5, 6, 3, 4, capacity 10 -> 21.
  const auto item = [](const char* n) { return ix(n, {ref("i")}); };
  const auto knap = model(
      {dvar_ix("take", "boolean", {dim_range(1, 4)}), param_ix("v", {dim_range(1, 4)}, Value::list({10, 13, 7, 8})),
       param_ix("w", {dim_range(1, 4)}, Value::list({5, 6, 3, 4}))},
      maximize(sum({it("i", rng(1, 4))}, bin("*", item("v"), item("take")))),
      {con("<=", sum({it("i", rng(1, 4))}, bin("*", item("w"), item("take"))), num(10))});
  // Both are ordinary linear models with no comparisons used as values, and each must reach its
  // optimum.
  run_cases({{"production plan", prod, "OPTIMAL", 36}, {"knapsack", knap, "OPTIMAL", 21}});
}

}  // namespace
}  // namespace milp_emitter::testing
