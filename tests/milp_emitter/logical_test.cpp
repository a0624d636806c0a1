// Implications and boolean linearisation: the exact lines of each strategy,
// the numbering of auxiliaries, the errors, and (on the HiGHS runtime) a
// table of small integer models whose optimum is checked against an
// enumeration of their integer points.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "milp_emitter/ast_build.h"
#include "milp_emitter/generator_test_util.h"

namespace milp_emitter {
namespace {

using namespace milp_emitter::testing::ast;  // NOLINT
using milp_emitter::testing::lines_written;
using Lines = std::vector<std::string>;

// Builds the node that `_generate_single_constraint` receives for an implication, with the two
// sides under the keys "antecedent" and "consequent"; the missing-antecedent error case builds
// this node by hand so that one key is absent.
Value implies(Value antecedent, Value consequent) {
  return node("implication_constraint", {{"antecedent", std::move(antecedent)}, {"consequent", std::move(consequent)}});
}
// The composite-side builders nest freely: "and" and "or" take left and right operands and "not"
// takes a single value, so one side can be any tree of comparisons, literals and these nodes.
Value both(Value l, Value r) { return node("and", {{"left", std::move(l)}, {"right", std::move(r)}}); }
Value either(Value l, Value r) { return node("or", {{"left", std::move(l)}, {"right", std::move(r)}}); }
Value negation(Value v) { return node("not", {{"value", std::move(v)}}); }
// A comparison written as a binop rather than a constraint node, tagged with a boolean sem_type.
// The tests pair it with the constraint form and expect identical output. With "+" it gives the
// "Unsupported comparison operator in boolean linearization" error.
Value cmp_value(const std::string& op, Value l, Value r) {
  Value b = bin(op, std::move(l), std::move(r));
  b.set_item("sem_type", "boolean");
  return b;
}

// A generator over float x, a, b, p, q, int z, boolean y, c, d; bounds
// collected from `bound_constraints`.
struct Gen {
  // The generator under test, exposed so that tests can set `indent_level` and call its underscore
  // methods directly.
  GurobiCodeGenerator gen;
  // Nine decision variables of three kinds: five floats, one int and three booleans. The fast
  // paths treat boolean sides and integer sides differently from floats, so each kind needs a
  // variable to test against.
  explicit Gen(std::vector<Value> bound_constraints = {})
      : gen(model({dvar("x", "float"), dvar("a", "float"), dvar("b", "float"), dvar("p", "float"), dvar("q", "float"),
                   dvar("z", "int"), dvar("y", "boolean"), dvar("c", "boolean"), dvar("d", "boolean")},
                  minimize(num(0)), bound_constraints)) {
    // Each model name maps to itself, so the expected lines below can spell variables exactly as
    // the model names them.
    for (const char* v : {"x", "a", "b", "p", "q", "z", "y", "c", "d"}) gen.gurobi_var_map[v] = v;
    // The same bound constraints go into the model and into the bound collector. The big-M
    // coefficients in FlagBigMLines come from these bounds; for example, x in [0, 10] against 5
    // gives 5.0 instead of 1000000.0.
    gen._collect_variable_bounds(Value::list(std::move(bound_constraints)));
  }
  // Returns only the lines written during this call, so a `Gen` reused for a second implication
  // reports just the new lines while keeping its auxiliary numbering.
  Lines write(const Value& implication, const std::string& prefix = "c0", const IteratorMap& its = {}) {
    return lines_written(gen, [&] { gen._generate_single_constraint(implication, prefix, its); });
  }
  // "Kind: message" and the lines written before the error.
  std::pair<std::string, Lines> fail(const Value& implication) {
    // "no error" stays in place when nothing throws, so a case expected to fail but written
    // successfully shows up as a mismatched message.
    std::string error = "no error";
    // The try/catch sits inside the lambda, so the lines written before the throw are still
    // captured and returned with the message.
    Lines lines = lines_written(gen, [&] {
      try {
        gen._generate_single_constraint(implication, "c0", {});
      } catch (const mavrek::Exception& e) {
        // `display()` yields the "Kind: message" form the cases compare against, such as
        // "ValueError: ..." or "KeyError: 'antecedent'".
        error = e.display();
      }
    });
    return {error, lines};
  }
};

// Each case expects exactly one indicator line. A boolean consequent y == 1 is written as its
// contrapositive: y = 0 forces the antecedent false. For a float `>=` the bound moves down by
// 1e-05, so 5 becomes 4.99999, 0 becomes -1e-05 and 1000000 becomes 999999.99999. Integer sides
// are exact instead: z >= 5 turns into z <= 4.0, and a strict z > 5 consequent becomes z >= (5) +
// 1.
TEST(Implication, IndicatorFastPaths) {
  struct Case {
    const char* what;
    Value implication;
    Lines expected;
  };
  // A text number that converts, "7", behaves like 7 (6.99999). One that does not, "n", is kept
  // symbolically as (n - 1e-05).
  const std::vector<Case> cases = {
      {"x > 5 => y == 1",
       implies(con(">", nm("x"), num(5)), con("==", nm("y"), num(1))),
       {"model.addGenConstrIndicator(y, 0, x <= 5, name='c0_indicator_contra')"}},
      {"x > 5 => y == true",
       implies(con(">", nm("x"), num(5)), con("==", nm("y"), truth(true))),
       {"model.addGenConstrIndicator(y, 0, x <= 5, name='c0_indicator_contra')"}},
      {"x >= 5 => y == 1",
       implies(con(">=", nm("x"), num(5)), con("==", nm("y"), num(1))),
       {"model.addGenConstrIndicator(y, 0, x <= 4.99999, name='c0_indicator_contra_ge')"}},
      {"x >= 0 => y == 1.0",
       implies(con(">=", nm("x"), num(0)), con("==", nm("y"), fnum(1.0))),
       {"model.addGenConstrIndicator(y, 0, x <= -1e-05, name='c0_indicator_contra_ge')"}},
      {"x >= 2.5 => y == 1",
       implies(con(">=", nm("x"), fnum(2.5)), con("==", nm("y"), num(1))),
       {"model.addGenConstrIndicator(y, 0, x <= 2.49999, name='c0_indicator_contra_ge')"}},
      {"x >= 1000000 => y == 1",
       implies(con(">=", nm("x"), num(1000000)), con("==", nm("y"), num(1))),
       {"model.addGenConstrIndicator(y, 0, x <= 999999.99999, name='c0_indicator_contra_ge')"}},
      {"x >= \"7\" => y == 1 (a text value converts)",
       implies(con(">=", nm("x"), node("number", {{"value", "7"}})), con("==", nm("y"), num(1))),
       {"model.addGenConstrIndicator(y, 0, x <= 6.99999, name='c0_indicator_contra_ge')"}},
      {"x >= \"n\" => y == 1: the textual form",
       implies(con(">=", nm("x"), node("number", {{"value", "n"}})), con("==", nm("y"), num(1))),
       {"model.addGenConstrIndicator(y, 0, x <= (n - 1e-05), name='c0_indicator_contra_ge')"}},
      {"c == 1 => x <= 10",
       implies(con("==", nm("c"), num(1)), con("<=", nm("x"), num(10))),
       {"model.addGenConstrIndicator(c, 1, x <= 10, name='c0_indicator')"}},
      {"c <= 0 => x <= 10",
       implies(con("<=", nm("c"), num(0)), con("<=", nm("x"), num(10))),
       {"model.addGenConstrIndicator(c, 0, x <= 10, name='c0_indicator')"}},
      {"c >= 1.0 => x > 5",
       implies(con(">=", nm("c"), fnum(1.0)), con(">", nm("x"), num(5))),
       {"model.addGenConstrIndicator(c, 1, x >= (5) + 1e-05, name='c0_indicator')"}},
      {"c == true => x < 5",
       implies(con("==", nm("c"), truth(true)), con("<", nm("x"), num(5))),
       {"model.addGenConstrIndicator(c, 1, x <= (5) - 1e-05, name='c0_indicator')"}},
      {"c >= 1 => y == 1: the contrapositive first, exact for whole sides",
       implies(con(">=", nm("c"), num(1)), con("==", nm("y"), num(1))),
       {"model.addGenConstrIndicator(y, 0, c <= 0.0, name='c0_indicator_contra_ge')"}},
      {"z >= 5 => y == 1 (an integer z)",
       implies(con(">=", nm("z"), num(5)), con("==", nm("y"), num(1))),
       {"model.addGenConstrIndicator(y, 0, z <= 4.0, name='c0_indicator_contra_ge')"}},
      {"c == 1 => z > 5",
       implies(con("==", nm("c"), num(1)), con(">", nm("z"), num(5))),
       {"model.addGenConstrIndicator(c, 1, z >= (5) + 1, name='c0_indicator')"}},
  };
  // Each case gets a fresh generator, so the auxiliaries and bounds of one case cannot change
  // another's output.
  for (const Case& c : cases) {
    Gen g;
    EXPECT_EQ(g.write(c.implication), c.expected) << c.what;
  }
}

// Every side here misses a fast-path pattern: a non-0/1 value, a strict test on a boolean, a
// variable right-hand side, parentheses, a reversed literal, or an integer where a boolean is
// needed. They all reach the flag strategy, and only its first line is checked.
TEST(Implication, CasesThatFallThroughToTheFlag) {
  // Strategy 4 starts with the flag's declaration.
  const std::string flag_line =
      "implication_flag_c0 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c0')  # 1 if antecedent true";
  const std::vector<std::pair<const char*, Value>> cases = {
      {"c == 0.5", implies(con("==", nm("c"), fnum(0.5)), con("<=", nm("x"), num(10)))},
      {"c > 0", implies(con(">", nm("c"), num(0)), con("<=", nm("x"), num(10)))},
      {"c == x", implies(con("==", nm("c"), nm("x")), con("<=", nm("x"), num(10)))},
      {"(y) == 1", implies(con(">", nm("x"), num(5)), con("==", paren(nm("y")), num(1)))},
      {"1 == y", implies(con(">", nm("x"), num(5)), con("==", num(1), nm("y")))},
      {"z == 1 (an integer)", implies(con(">", nm("x"), num(5)), con("==", nm("z"), num(1)))},
      {"x > (5)", implies(con(">", nm("x"), paren(num(5))), con("==", nm("y"), num(1)))},
  };
  // The structured binding names the label and the node; the label is streamed with each
  // expectation so a failing case can be identified.
  for (const auto& [what, implication] : cases) {
    Gen g;
    const Lines lines = g.write(implication);
    // ASSERT rather than EXPECT, because indexing `lines[0]` on an empty result would be
    // undefined.
    ASSERT_FALSE(lines.empty()) << what;
    EXPECT_EQ(lines[0], flag_line) << what;
  }
}

// With p and q unbounded, the consequent is relaxed by the default 1000000.0 when the flag is 0.
// The two indicators pin the flag to the antecedent both ways: flag 1 forces a - b >= 1e-05
// (strictly greater), and flag 0 forces a - b <= 0.0.
TEST(Implication, FlagBigMLines) {
  // The worked example: no bound known for the consequent.
  Gen g;
  // Four lines in order: the flag's declaration, the indicator for flag = 1, the indicator for
  // flag = 0, and the relaxed consequent row.
  EXPECT_EQ(g.write(implies(con(">", nm("a"), nm("b")), con("<=", nm("p"), nm("q")))),
            (Lines{"implication_flag_c0 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c0')  # 1 if "
                   "antecedent true",
                   "model.addGenConstrIndicator(implication_flag_c0, 1, (a - b) >= 1e-05, name='c0_ant_gt_ind1')",
                   "model.addGenConstrIndicator(implication_flag_c0, 0, (a - b) <= 0.0, name='c0_ant_gt_ind0')",
                   "model.addConstr(p - q <= 1000000.0 * (1 - implication_flag_c0), name='c0_cons_le')"}));

  // Antecedent pairs and consequent rows; a strict consequent's big-M
  // carries the margin.
  struct Case {
    // Operators for the antecedent (a against b) and for the consequent (x against 5).
    std::string ant_op, cons_op;
    // Only the lines after the flag declaration are compared, since the declaration is the same in
    // every case.
    Lines tail;  // the lines after the flag's declaration
  };
  // Worked numbers with x in [0, 10]. For x >= 5, x - 5 can fall to -5, so M = 5.0. A strict x > 5
  // needs 1e-05 above zero, so M = 5.00001. Equality uses four rows with a 1e-06 tolerance. For
  // `>=` the antecedent's two cases sit 1e-05 apart: -1e-05 for flag 1 and -2e-05 for flag 0.
  const std::vector<Case> cases = {
      {">=",
       ">=",
       {"model.addGenConstrIndicator(implication_flag_c0, 1, (a - b) >= -1e-05, name='c0_ant_ge_ind1')",
        "model.addGenConstrIndicator(implication_flag_c0, 0, (a - b) <= -2e-05, name='c0_ant_ge_ind0')",
        "model.addConstr(x - 5 >= -5.0 * (1 - implication_flag_c0), name='c0_cons_ge')"}},
      {"<=",
       ">",
       {"model.addGenConstrIndicator(implication_flag_c0, 1, (a - b) <= 1e-05, name='c0_ant_le_ind1')",
        "model.addGenConstrIndicator(implication_flag_c0, 0, (a - b) >= 2e-05, name='c0_ant_le_ind0')",
        "model.addConstr(x - 5 >= 1e-05 - 5.00001 * (1 - implication_flag_c0), name='c0_cons_gt')"}},
      {"<",
       "<",
       {"model.addGenConstrIndicator(implication_flag_c0, 1, (a - b) <= -1e-05, name='c0_ant_lt_ind1')",
        "model.addGenConstrIndicator(implication_flag_c0, 0, (a - b) >= 0.0, name='c0_ant_lt_ind0')",
        "model.addConstr(x - 5 <= -1e-05 + 5.00001 * (1 - implication_flag_c0), name='c0_cons_lt')"}},
      {">",
       "==",
       {"model.addGenConstrIndicator(implication_flag_c0, 1, (a - b) >= 1e-05, name='c0_ant_gt_ind1')",
        "model.addGenConstrIndicator(implication_flag_c0, 0, (a - b) <= 0.0, name='c0_ant_gt_ind0')",
        "model.addConstr(x - 5 <= 1e-06 + 5.0 * (1 - implication_flag_c0), name='c0_cons_eq1')",
        "model.addConstr(5 - x <= 1e-06 + 5.0 * (1 - implication_flag_c0), name='c0_cons_eq2')",
        "model.addConstr(x - 5 >= -1e-06 - 5.0 * (1 - implication_flag_c0), name='c0_cons_eq3')",
        "model.addConstr(5 - x >= -1e-06 - 5.0 * (1 - implication_flag_c0), name='c0_cons_eq4')"}},
  };
  // Every case uses the same bounded generator recipe, so only the operators change the tail.
  for (const Case& c : cases) {
    // Bounds x >= 0 and x <= 10 give the finite big-M values listed in the cases above.
    Gen bounded({con(">=", nm("x"), num(0)), con("<=", nm("x"), num(10))});
    Lines lines = bounded.write(implies(con(c.ant_op, nm("a"), nm("b")), con(c.cons_op, nm("x"), num(5))));
    ASSERT_FALSE(lines.empty());
    // Drops the flag declaration, leaving the tail for comparison.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.tail) << c.ant_op << " " << c.cons_op;
  }

  // Whole sides (the integer z against numbers): the flag's two cases are 1
  // apart, the strict consequent separates by 1, and no row has a tolerance.
  Gen whole({con(">=", nm("z"), num(0)), con("<=", nm("z"), num(10))});
  // z in [0, 10]. For z > 5, z - 5 can be as low as -5, and the row needs -5 >= 1 - M when the
  // flag is 0, which gives M = 6.0. The antecedent z >= 3 splits into (z - 3) >= 0 and (z - 3) <=
  // -1, one whole unit apart.
  Lines exact = whole.write(implies(con(">=", nm("z"), num(3)), con(">", nm("z"), num(5))));
  ASSERT_FALSE(exact.empty());
  exact.erase(exact.begin());
  EXPECT_EQ(exact, (Lines{"model.addGenConstrIndicator(implication_flag_c0, 1, (z - 3) >= 0, name='c0_ant_ge_ind1')",
                          "model.addGenConstrIndicator(implication_flag_c0, 0, (z - 3) <= -1, name='c0_ant_ge_ind0')",
                          "model.addConstr(z - 5 >= 1 - 6.0 * (1 - implication_flag_c0), name='c0_cons_gt')"}));
  // Index 2 is the flag = 0 indicator, after the declaration and the flag = 1 line. The prefix
  // "c1" renames both the flag and the constraint names.
  EXPECT_EQ(whole.write(implies(con("<", nm("z"), num(3)), con("==", nm("z"), num(1))), "c1")[2],
            "model.addGenConstrIndicator(implication_flag_c1, 0, (z - 3) >= 0.0, name='c1_ant_lt_ind0')");

  // Estimates: a boolean against 1 gives 1.0; a number against itself 1e-09
  // (whole, so rounded up to 1).
  Gen est;
  // y is boolean, so y - 1 lies in [-1, 0] and the big-M is 1.0.
  EXPECT_EQ(est.write(implies(con(">", nm("a"), nm("b")), con(">=", nm("y"), num(1)))).back(),
            "model.addConstr(y - 1 >= -1.0 * (1 - implication_flag_c0), name='c0_cons_ge')");
  // 5 - 5 is constant 0, so the estimate falls to 1e-09; both sides are whole numbers, so it is
  // rounded up to 1.0. Prefix "c1" avoids reusing c0's flag on the same generator.
  EXPECT_EQ(est.write(implies(con(">", nm("a"), nm("b")), con("<=", num(5), num(5))), "c1").back(),
            "model.addConstr(5 - 5 <= 1.0 * (1 - implication_flag_c1), name='c1_cons_le')");

  // An equality antecedent: the flag is the reification of the equality,
  // both directions (the shared helper's lines, with its side binary).
  Gen eq;
  // With a and b unbounded, the default 1000000.0 appears both in the reification and in the
  // consequent row.
  const Lines eq_lines = eq.write(implies(con("==", nm("a"), nm("b")), con("<=", nm("x"), num(5))));
  // At least four lines are needed: the flag, the reification of the equality in both directions,
  // and the consequent.
  ASSERT_GE(eq_lines.size(), 4u);
  // Substring search, because only fragments of the shared helper's lines are pinned, not their
  // exact text or order.
  auto contains = [&](const std::string& text) {
    for (const auto& l : eq_lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(contains("_cmp_eq_side_")) << ::testing::PrintToString(eq_lines);
  // One direction of the equality's reification: flag 1 forces a - b within 1e-06 of zero, and
  // flag 0 relaxes it by 1000000.0.
  EXPECT_TRUE(contains("a - b <= 1e-06 + 1000000.0 * (1 - implication_flag_c0)")) << ::testing::PrintToString(eq_lines);
  EXPECT_EQ(eq_lines.back(), "model.addConstr(x - 5 <= 1000000.0 * (1 - implication_flag_c0), name='c0_cons_le')");

  // Inside a loop: an unnamed flag rebound in every pass, at the body's
  // indentation.
  Gen loop;
  // Indent level 1 prefixes every written line with four spaces, the body's indentation in the
  // script.
  loop.gen.indent_level = 1;
  // The iterator map and the "_i" suffix mark the constraint as written inside a loop over i.
  const Lines in_loop =
      loop.write(implies(con(">", nm("a"), nm("b")), con("<=", nm("p"), nm("q"))), "c0_i", IteratorMap{{"i", "i"}});
  // Inside a loop the flag's addVar has no name argument, so every pass binds a fresh unnamed
  // variable to the same Python name.
  EXPECT_EQ(
      in_loop.at(0),
      "    implication_flag_c0_i = model.addVar(vtype=GRB.BINARY)  # 1 if antecedent true (auto-named inside loop)");
  EXPECT_EQ(in_loop.at(1),
            "    model.addGenConstrIndicator(implication_flag_c0_i, 1, (a - b) >= 1e-05, name='c0_i_ant_gt_ind1')");
}

// Auxiliaries are numbered in post-order: operands before their operator, and the antecedent
// before the consequent. The counter is kept on the generator, not reset per call.
TEST(Implication, CompositeSidesNumberAuxiliariesInPostOrder) {
  Gen g;
  const Value p = con(">=", nm("x"), num(5));
  const Value q = con("<=", nm("z"), num(2));
  // For not (p and q) => y == true: p is b1, q is b2, their "and" is b3, the "not" is b4, and the
  // consequent comparison is b5.
  const Lines lines = g.write(implies(negation(paren(both(p, q))), con("==", nm("y"), truth(true))), "c2");
  // Collects names only from named addVar declarations, the form outside loops.
  std::vector<std::string> declared;
  for (const auto& l : lines) {
    const auto eq = l.find(" = model.addVar(vtype=GRB.BINARY, name='");
    if (eq != std::string::npos) declared.push_back(l.substr(0, eq));
  }
  // Auxiliary names keep clear of model names (trailing "_").
  EXPECT_EQ(declared, (std::vector<std::string>{"cmp_b1_c2_", "cmp_b2_c2_", "and_b3_c2_", "not_b4_c2_", "cmp_b5_c2_"}));
  // Exact whole-line lookup in the captured lines, not a substring search.
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // The and-linearisation: the result is at most each operand and at least their sum minus 1.
  EXPECT_TRUE(has("model.addConstr(and_b3_c2_ <= cmp_b1_c2_, name='c2_and1_and_b3_c2_' )"));
  EXPECT_TRUE(has("model.addConstr(and_b3_c2_ <= cmp_b2_c2_, name='c2_and2_and_b3_c2_' )"));
  EXPECT_TRUE(has("model.addConstr(and_b3_c2_ >= cmp_b1_c2_ + cmp_b2_c2_ - 1, name='c2_and3_and_b3_c2_' )"));
  // The negation is the complement of its operand: the two binaries sum to 1.
  EXPECT_TRUE(has("model.addConstr(not_b4_c2_ + and_b3_c2_ == 1, name='c2_notlink_not_b4_c2_' )"));
  // Once both sides are binaries, the implication is a single row: antecedent binary <= consequent
  // binary.
  EXPECT_EQ(lines.back(), "model.addConstr(not_b4_c2_ <= cmp_b5_c2_, name='c2_impl_bin')");

  // A second implication continues the numbering; literals and "or".
  const Lines more = g.write(implies(either(truth(true), truth(false)), negation(con("<", nm("x"), num(1)))), "c3");
  // Numbering resumes at 6 because the same generator already used b1 to b5. A literal true
  // becomes a binary fixed to 1, and false one fixed to 0.
  EXPECT_EQ(more.at(0), "lit_b6_c3_ = model.addVar(vtype=GRB.BINARY, name='lit_b6_c3_')");
  EXPECT_EQ(more.at(1), "model.addConstr(lit_b6_c3_ == 1, name='c3_lit_lit_b6_c3_' )");
  EXPECT_EQ(more.at(3), "model.addConstr(lit_b7_c3_ == 0, name='c3_lit_lit_b7_c3_' )");
  // The indices skip declarations and the or's second lower bound. "or" is at least each operand
  // and at most their sum.
  EXPECT_EQ(more.at(5), "model.addConstr(or_b8_c3_ >= lit_b6_c3_, name='c3_or1_or_b8_c3_' )");
  EXPECT_EQ(more.at(7), "model.addConstr(or_b8_c3_ <= lit_b6_c3_ + lit_b7_c3_, name='c3_or3_or_b8_c3_' )");

  // A comparison as a "binop" used as a value binds like the constraint.
  Gen g1, g2;
  // Two fresh generators, so the numbering starts equal in both and the whole outputs can be
  // compared.
  const Value sides = both(con("==", nm("c"), num(1)), con("==", nm("d"), num(1)));
  EXPECT_EQ(g1.write(implies(sides, con(">", nm("x"), num(5)))),
            g2.write(implies(sides, cmp_value(">", nm("x"), num(5)))));
}

// A parenthesised comparison compared with a boolean literal becomes either the comparison itself
// or its negation. With float x, the negation of x >= 5 is x - 5 <= -1e-05.
TEST(Implication, NegatedComparisonsAreHonoured) {
  // (x >= 5) == false and (x >= 5) != true both mean x < 5.
  for (const Value& side : {con("==", paren(cmp_value(">=", nm("x"), num(5))), truth(false)),
                            con("!=", paren(cmp_value(">=", nm("x"), num(5))), truth(true))}) {
    Gen g;
    const Lines lines = g.write(implies(side, con("<=", nm("p"), num(3))));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "model.addGenConstrIndicator(implication_flag_c0, 1, (x - 5) <= -1e-05, name='c0_ant_lt_ind1')");
  }
  // (x >= 5) == true is x >= 5 itself.
  Gen same;
  // Compared with true, the parenthesised comparison reduces to x >= 5 and takes the same
  // contrapositive fast path as the plain form (x <= 4.99999).
  EXPECT_EQ(
      same.write(implies(con("==", paren(cmp_value(">=", nm("x"), num(5))), truth(true)), con("==", nm("y"), num(1))))
          .at(0),
      "model.addGenConstrIndicator(y, 0, x <= 4.99999, name='c0_indicator_contra_ge')");
  // (c and d) == false and (c and d) != true stand for not (c and d).
  for (const char* op : {"==", "!="}) {
    Gen logic;
    // "==" is paired with false and "!=" with true, so both variants mean not (c and d).
    const Lines lines = logic.write(
        implies(con(op, both(con("==", nm("c"), num(1)), con("==", nm("d"), num(1))), truth(std::string(op) == "!=")),
                con(">=", nm("x"), num(2))));
    bool negated = false;
    // The comparisons c == 1 and d == 1 take b1 and b2, the "and" takes b3, so the complement row
    // links not_b4 with and_b3.
    for (const auto& l : lines) negated = negated || l.find("not_b4_c0_ + and_b3_c0_ == 1") != std::string::npos;
    EXPECT_TRUE(negated) << op << ::testing::PrintToString(lines);
  }
  // A comparison compared with something other than a literal is refused.
  Gen other;
  // Only a literal true or false is accepted on the other side of a comparison of a comparison; a
  // name raises this ValueError.
  EXPECT_EQ(other.fail(implies(con("==", paren(cmp_value(">=", nm("x"), num(5))), nm("y")), con("<=", nm("p"), num(3))))
                .first,
            "ValueError: Unsupported comparison of a comparison with a 'name' node: compare it with true or false");
}

// lines_before counts the lines written before the error: 1 (the flag declaration) for an
// unsupported antecedent operator, and 3 (declaration plus both indicators) for an unsupported
// consequent operator.
TEST(Implication, ErrorsAndTheLinesAlreadyWritten) {
  struct Case {
    const char* what;
    Value implication;
    std::string error;
    std::size_t lines_before;
  };
  const std::vector<Case> cases = {
      {"!= antecedent", implies(con("!=", nm("a"), nm("b")), con("<=", nm("x"), num(5))),
       "ValueError: Unsupported antecedent operator in implication: !=", 1},
      {"!= consequent", implies(con(">=", nm("a"), nm("b")), con("!=", nm("x"), num(5))),
       "ValueError: Unsupported consequent operator in implication: !=", 3},
      {"a name next to a composite side",
       implies(both(con("==", nm("c"), num(1)), con("==", nm("d"), num(1))), nm("y")),
       "ValueError: Unsupported boolean expression type for auxiliary binary: name", 0},
      {"a name as a plain side", implies(nm("y"), con("<=", nm("x"), num(5))),
       "ValueError: Implication constraints must be between constraints or binops.", 0},
      {"missing antecedent", node("implication_constraint", {{"consequent", con("<=", nm("x"), num(5))}}),
       "KeyError: 'antecedent'", 0},
      {"an arithmetic binop in a composite side",
       implies(both(con("==", nm("c"), num(1)), cmp_value("+", nm("x"), num(1))), con("<=", nm("x"), num(5))),
       "ValueError: Unsupported comparison operator in boolean linearization: +", 0},
  };
  for (const Case& c : cases) {
    Gen g;
    const auto [error, lines] = g.fail(c.implication);
    EXPECT_EQ(error, c.error) << c.what;
    // Zero means the count is not checked, so those cases assert only the message.
    if (c.lines_before > 0) {
      EXPECT_EQ(lines.size(), c.lines_before) << c.what;
    }
  }
}

// A label replaces the prefix inside each constraint name with a Python concatenation. The flag
// variable itself still carries the prefix c0.
TEST(Implication, LabelNamesEveryConstraint) {
  Gen g;
  Value labelled_implication = implies(con(">", nm("a"), nm("b")), con("<=", nm("p"), nm("q")));
  // A label is read from the implication node itself, not from either side.
  labelled_implication.set_item("label", "link");
  const Lines lines = g.write(labelled_implication);
  EXPECT_EQ(lines.at(0),
            "implication_flag_c0 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c0')  # 1 if antecedent true");
  EXPECT_EQ(lines.at(1),
            "model.addGenConstrIndicator(implication_flag_c0, 1, (a - b) >= 1e-05, name=('link' + '_ant_gt_ind1'))");
  EXPECT_EQ(lines.at(3), "model.addConstr(p - q <= 1000000.0 * (1 - implication_flag_c0), name=('link' + '_cons_le'))");
}

// ---------------------------------------------------------------------------
// Semantics on the HiGHS runtime
// ---------------------------------------------------------------------------

// Integer x, y, z in [0, 4] and binaries a, b.
struct Point {
  // Ranges follow the enumeration: x, y and z in 0..4, and a and b in 0..1.
  int x, y, z, a, b;
};
using Pred = std::function<bool(const Point&)>;

// Each model piece (Value) is paired with a predicate that mirrors it for the enumeration. `fixes`
// and `fixed` must describe the same extra constraints, or the optimum and the enumeration
// disagree.
struct SemanticCase {
  const char* what;
  Value antecedent;
  Pred ant;
  Value consequent;
  Pred cons;
  std::vector<Value> fixes;  // extra constraints
  // Null means no extra restriction; `enumerate_optimum` checks for it before calling.
  Pred fixed;
  std::array<int, 5> weights;  // objective over x, y, z, a, b
  bool maximize;
};

// Brute force over 5 * 5 * 5 * 2 * 2 = 500 points. If no point survives, the result stays at plus
// or minus infinity.
double enumerate_optimum(const SemanticCase& c) {
  double best = c.maximize ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  for (int x = 0; x <= 4; ++x)
    for (int y = 0; y <= 4; ++y)
      for (int z = 0; z <= 4; ++z)
        for (int a = 0; a <= 1; ++a)
          for (int b = 0; b <= 1; ++b) {
            const Point p{x, y, z, a, b};
            // An implication fails only when the antecedent holds and the consequent does not, so
            // exactly those points are skipped.
            if (c.ant(p) && !c.cons(p)) continue;
            if (c.fixed && !c.fixed(p)) continue;
            // Weights are ints, so the value is computed in int and then widened to double.
            const double v =
                c.weights[0] * x + c.weights[1] * y + c.weights[2] * z + c.weights[3] * a + c.weights[4] * b;
            best = c.maximize ? std::max(best, v) : std::min(best, v);
          }
  return best;
}

// Builds the sum from num(0) and skips zero weights. For example, {1, 2, 0, 0, 0} gives ((0 + 1*x)
// + 2*y).
Value objective_of(const SemanticCase& c) {
  const char* names[] = {"x", "y", "z", "a", "b"};
  Value sum = num(0);
  for (int i = 0; i < 5; ++i)
    if (c.weights[i] != 0) sum = bin("+", sum, bin("*", num(c.weights[i]), nm(names[i])));
  return c.maximize ? maximize(sum) : minimize(sum);
}

// Helpers comparing a named variable with an integer constant, used for the sides and the fixes
// below.
Value eq(const char* v, int k) { return con("==", nm(v), num(k)); }
Value ge(const char* v, int k) { return con(">=", nm(v), num(k)); }
Value le(const char* v, int k) { return con("<=", nm(v), num(k)); }
Value gt(const char* v, int k) { return con(">", nm(v), num(k)); }
Value lt(const char* v, int k) { return con("<", nm(v), num(k)); }

// Worked example for "x > 1 => y < 2, maximise x + 2y": x = 4 limits y to 1, giving 6, while x = 1
// leaves y = 4, giving 9. The enumeration therefore gives 9. For "true => x >= 3" the minimum is
// 3; for "false => x >= 3" it is 0.
TEST(ImplicationSemantics, OptimaMatchEnumeration) {
  const std::vector<SemanticCase> cases = {
      // flag path, strict consequent: z >= 4 => y > 2 must allow y = 0.
      {"z >= 4 => y > 2",
       ge("z", 4),
       [](const Point& p) { return p.z >= 4; },
       gt("y", 2),
       [](const Point& p) { return p.y > 2; },
       {},
       nullptr,
       {0, 1, 0, 0, 0},
       false},
      {"x > 1 => y < 2 at x = 0",
       gt("x", 1),
       [](const Point& p) { return p.x > 1; },
       lt("y", 2),
       [](const Point& p) { return p.y < 2; },
       {eq("x", 0)},
       [](const Point& p) { return p.x == 0; },
       {0, 1, 0, 0, 0},
       true},
      {"x > 1 => y < 2, maximise x + y",
       gt("x", 1),
       [](const Point& p) { return p.x > 1; },
       lt("y", 2),
       [](const Point& p) { return p.y < 2; },
       {},
       nullptr,
       {1, 2, 0, 0, 0},
       true},
      // equality antecedent, enforced.
      {"x == 3 => y <= 1",
       eq("x", 3),
       [](const Point& p) { return p.x == 3; },
       le("y", 1),
       [](const Point& p) { return p.y <= 1; },
       {eq("x", 3)},
       [](const Point& p) { return p.x == 3; },
       {0, 1, 0, 0, 0},
       true},
      {"x == 3 => y <= 1, x free",
       eq("x", 3),
       [](const Point& p) { return p.x == 3; },
       le("y", 1),
       [](const Point& p) { return p.y <= 1; },
       {},
       nullptr,
       {-3, 1, 0, 0, 0},
       false},
      {"x <= 1 => y >= 3",
       le("x", 1),
       [](const Point& p) { return p.x <= 1; },
       ge("y", 3),
       [](const Point& p) { return p.y >= 3; },
       {},
       nullptr,
       {1, 3, 0, 0, 0},
       false},
      {"x < 2 => y == 4",
       lt("x", 2),
       [](const Point& p) { return p.x < 2; },
       eq("y", 4),
       [](const Point& p) { return p.y == 4; },
       {},
       nullptr,
       {3, 1, 0, 0, 0},
       false},
      // indicator fast paths
      {"x > 2 => a == 1",
       gt("x", 2),
       [](const Point& p) { return p.x > 2; },
       eq("a", 1),
       [](const Point& p) { return p.a == 1; },
       {},
       nullptr,
       {-1, 0, 0, 10, 0},
       false},
      {"x >= 2 => a == 1",
       ge("x", 2),
       [](const Point& p) { return p.x >= 2; },
       eq("a", 1),
       [](const Point& p) { return p.a == 1; },
       {},
       nullptr,
       {-1, 0, 0, 10, 0},
       false},
      {"a == 1 => x <= 1",
       eq("a", 1),
       [](const Point& p) { return p.a == 1; },
       le("x", 1),
       [](const Point& p) { return p.x <= 1; },
       {},
       nullptr,
       {1, 0, 0, 5, 0},
       true},
      {"a >= 1 => x > 2",
       ge("a", 1),
       [](const Point& p) { return p.a >= 1; },
       gt("x", 2),
       [](const Point& p) { return p.x > 2; },
       {},
       nullptr,
       {1, 0, 0, -5, 0},
       false},
      {"b <= 0 => z >= 3",
       le("b", 0),
       [](const Point& p) { return p.b <= 0; },
       ge("z", 3),
       [](const Point& p) { return p.z >= 3; },
       {},
       nullptr,
       {0, 0, 1, 0, 2},
       false},
      // composite sides: strict comparisons and equalities bound both ways
      {"a == 1 and b == 1 => x > 2",
       both(eq("a", 1), eq("b", 1)),
       [](const Point& p) { return p.a == 1 && p.b == 1; },
       gt("x", 2),
       [](const Point& p) { return p.x > 2; },
       {eq("a", 1), eq("b", 1)},
       [](const Point& p) { return p.a == 1 && p.b == 1; },
       {1, 0, 0, 0, 0},
       false},
      {"x >= 2 and z >= 1 => y <= 0",
       both(ge("x", 2), ge("z", 1)),
       [](const Point& p) { return p.x >= 2 && p.z >= 1; },
       le("y", 0),
       [](const Point& p) { return p.y <= 0; },
       {eq("x", 2), eq("z", 1)},
       [](const Point& p) { return p.x == 2 && p.z == 1; },
       {0, 1, 0, 0, 0},
       true},
      {"a == 1 => not (x == y)",
       eq("a", 1),
       [](const Point& p) { return p.a == 1; },
       negation(paren(con("==", nm("x"), nm("y")))),
       [](const Point& p) { return p.x != p.y; },
       {eq("a", 1), eq("x", 2), ge("y", 2)},
       [](const Point& p) { return p.a == 1 && p.x == 2 && p.y >= 2; },
       {0, 1, 0, 0, 0},
       false},
      {"x >= 3 or y >= 3 => z <= 0",
       either(ge("x", 3), ge("y", 3)),
       [](const Point& p) { return p.x >= 3 || p.y >= 3; },
       le("z", 0),
       [](const Point& p) { return p.z <= 0; },
       {},
       nullptr,
       {1, 1, 2, 0, 0},
       true},
      {"not (x <= 2) => a == 0 or b == 1",
       negation(le("x", 2)),
       [](const Point& p) { return !(p.x <= 2); },
       either(eq("a", 0), eq("b", 1)),
       [](const Point& p) { return p.a == 0 || p.b == 1; },
       {},
       nullptr,
       {1, 0, 0, 3, -1},
       true},
      // negations
      {"(x >= 2) == false => y >= 3",
       con("==", paren(cmp_value(">=", nm("x"), num(2))), truth(false)),
       [](const Point& p) { return !(p.x >= 2); },
       ge("y", 3),
       [](const Point& p) { return p.y >= 3; },
       {eq("x", 1)},
       [](const Point& p) { return p.x == 1; },
       {0, 1, 0, 0, 0},
       false},
      {"(a == 1 and b == 1) == false => x >= 2",
       con("==", both(eq("a", 1), eq("b", 1)), truth(false)),
       [](const Point& p) { return !(p.a == 1 && p.b == 1); },
       ge("x", 2),
       [](const Point& p) { return p.x >= 2; },
       {eq("a", 1), eq("b", 0)},
       [](const Point& p) { return p.a == 1 && p.b == 0; },
       {1, 0, 0, 0, 0},
       false},
      {"(a == 1 or b == 1) != true => x >= 3",
       con("!=", either(eq("a", 1), eq("b", 1)), truth(true)),
       [](const Point& p) { return !(p.a == 1 || p.b == 1); },
       ge("x", 3),
       [](const Point& p) { return p.x >= 3; },
       {},
       nullptr,
       {1, 0, 0, 2, 2},
       false},
      // literals
      {"true => x >= 3",
       truth(true),
       [](const Point&) { return true; },
       ge("x", 3),
       [](const Point& p) { return p.x >= 3; },
       {},
       nullptr,
       {1, 0, 0, 0, 0},
       false},
      {"false => x >= 3",
       truth(false),
       [](const Point&) { return false; },
       ge("x", 3),
       [](const Point& p) { return p.x >= 3; },
       {},
       nullptr,
       {1, 0, 0, 0, 0},
       false},
  };
  // The model bounds x, y and z to [0, 4] to match the enumeration loops; a and b are boolean
  // variables.
  for (const SemanticCase& c : cases) {
    std::vector<Value> constraints;
    for (const char* v : {"x", "y", "z"}) {
      constraints.push_back(ge(v, 0));
      constraints.push_back(le(v, 4));
    }
    for (const Value& f : c.fixes) constraints.push_back(f);
    // The implication is added after the fixes, as the last constraint.
    constraints.push_back(implies(c.antecedent, c.consequent));
    const Value root =
        model({dvar("x", "int"), dvar("y", "int"), dvar("z", "int"), dvar("a", "boolean"), dvar("b", "boolean")},
              objective_of(c), constraints);
    // The enumerated optimum and the case label go to expect_optimum together with the model.
    expect_optimum(root, enumerate_optimum(c), c.what);
  }
}

// Implications inside forall bodies: a flag, or auxiliaries, per pass of the
// loop over x[i], y[i] in [0, 4].
TEST(ImplicationSemantics, InsideForallLoops) {
  // A case with a single implication over x[i] and y[i], written inside a forall over i in 1..2.
  struct LoopCase {
    const char* what;
    Value implication;  // over x[i], y[i]
    // Mirrors the implication for one index pair, for the enumeration.
    std::function<bool(int, int)> holds;
    // Objective weights for x[1], y[1], x[2] and y[2], in that order.
    std::array<int, 4> weights;  // x[1], y[1], x[2], y[2]
  };
  // Each call returns a new x[i] node, so one side can use it more than once.
  auto xi = [] { return ix("x", {ref("i")}); };
  auto yi = [] { return ix("y", {ref("i")}); };
  const std::vector<LoopCase> cases = {
      {"x[i] >= 2 => y[i] <= 1",
       implies(con(">=", xi(), num(2)), con("<=", yi(), num(1))),
       [](int x, int y) { return !(x >= 2) || y <= 1; },
       {3, 1, 1, 3}},
      {"x[i] >= 1 and y[i] >= 1 => x[i] + y[i] <= 3",
       implies(both(con(">=", xi(), num(1)), con(">=", yi(), num(1))), con("<=", bin("+", xi(), yi()), num(3))),
       [](int x, int y) { return !(x >= 1 && y >= 1) || x + y <= 3; },
       {2, 1, 1, 2}},
      {"x[i] == y[i] => x[i] >= 4",
       implies(con("==", xi(), yi()), con(">=", xi(), num(4))),
       [](int x, int y) { return x != y || x >= 4; },
       {-1, -1, -2, -1}},
  };
  // Enumerates 5^4 = 625 combinations, keeping those where both indices satisfy `holds`. For {3,
  // 1, 1, 3} with x >= 2 => y <= 1: index 1 is best at x = 4, y = 1 (13), index 2 at x = 1, y = 4
  // (13), for a total of 26.
  for (const LoopCase& c : cases) {
    double best = -std::numeric_limits<double>::infinity();
    for (int x1 = 0; x1 <= 4; ++x1)
      for (int y1 = 0; y1 <= 4; ++y1)
        for (int x2 = 0; x2 <= 4; ++x2)
          for (int y2 = 0; y2 <= 4; ++y2) {
            if (!c.holds(x1, y1) || !c.holds(x2, y2)) continue;
            best =
                std::max(best, double(c.weights[0] * x1 + c.weights[1] * y1 + c.weights[2] * x2 + c.weights[3] * y2));
          }
    // An objective term with a constant index, such as 3 * x[1], so the objective needs no loop.
    auto term = [](int w, const char* v, int i) { return bin("*", num(w), ix(v, {num(i)})); };
    const Value objective = maximize(bin("+", bin("+", term(c.weights[0], "x", 1), term(c.weights[1], "y", 1)),
                                         bin("+", term(c.weights[2], "x", 2), term(c.weights[3], "y", 2))));
    // x and y are indexed over 1..2, and their [0, 4] bounds are written as foralls like the
    // implication.
    const Value root = model(
        {dvar_ix("x", "int", {dim_range(1, 2)}), dvar_ix("y", "int", {dim_range(1, 2)})}, objective,
        {forall({it("i", rng(1, 2))}, con(">=", xi(), num(0))), forall({it("i", rng(1, 2))}, con("<=", xi(), num(4))),
         forall({it("i", rng(1, 2))}, con(">=", yi(), num(0))), forall({it("i", rng(1, 2))}, con("<=", yi(), num(4))),
         forall({it("i", rng(1, 2))}, c.implication)});
    // Only maximisation is used here, matching the -infinity start of `best`.
    expect_optimum(root, best, c.what);
  }
}

}  // namespace
}  // namespace milp_emitter

namespace milp_emitter {
namespace {

// Random sides (comparisons, logic, literals, names, parentheses, missing
// entries): an implication is written or raises one of the generator's
// error kinds, never anything else.
TEST(ImplicationRobustness, RandomSidesOnlyRaiseGeneratorErrors) {
  // A fixed nonzero seed for a xorshift generator, so every run draws the same sequence of sides.
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  // One xorshift step (shifts 13, 7, 17), then the state modulo n, which is in [0, n).
  auto below = [&](int n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<int>(state % static_cast<std::uint64_t>(n));
  };
  // The first five entries are comparisons. Index ranges of 5, 6 or 7 decide whether "!=" and "+"
  // can be drawn.
  const char* ops[] = {">=", ">", "<=", "<", "==", "!=", "+"};
  const char* vars[] = {"x", "y", "z", "c"};
  std::function<Value(int)> side = [&](int depth) -> Value {
    // From depth 3 on, only kinds 5 to 7 are drawn, and they never recurse, so the depth of a side
    // is bounded.
    const int kind = depth >= 3 ? 5 + below(3) : below(8);
    switch (kind) {
      case 0: return both(side(depth + 1), side(depth + 1));
      case 1: return either(side(depth + 1), side(depth + 1));
      case 2: return negation(side(depth + 1));
      case 3: return paren(side(depth + 1));
      case 4:
        // A comparison of a comparison, compared either with a boolean literal or with a number;
        // the number form reaches the "compare it with true or false" error.
        return con(below(2) ? "==" : "!=", paren(cmp_value(ops[below(5)], nm(vars[below(4)]), num(below(3)))),
                   below(3) ? truth(below(2) == 0) : num(below(3)));
      // The operator may be "!=" or "+", and the right side may be another name, so unsupported
      // operators and fast-path misses both occur.
      case 5: return con(ops[below(7)], nm(vars[below(4)]), below(2) ? num(below(3)) : nm(vars[below(4)]));
      // A bare literal or a bare name; as a plain side a name raises the "between constraints or
      // binops" error.
      case 6: return below(2) ? truth(below(2) == 0) : nm(vars[below(4)]);
      default: {
        // Operators up to "!=" only; "+" is excluded here.
        Value c = con(ops[below(6)], nm(vars[below(4)]), num(below(3)));
        // One draw in three replaces the comparison with a node holding only its operator.
        if (below(3) == 0) c = node("constraint", {{"op", "=="}});  // missing operands
        return c;
      }
    }
  };
  int written = 0, raised = 0;
  // Each round uses a fresh generator, so one round's auxiliary numbering and state cannot affect
  // the next.
  for (int round = 0; round < 1500; ++round) {
    Gen g;
    const Value implication = implies(side(0), side(0));
    try {
      g.write(implication);
      ++written;
    } catch (const mavrek::Exception&) {
      ++raised;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << round << ": " << e.what() << "\n" << implication.repr();
    }
  }
  // Both counts must exceed 100, so the random sides reach the successful path and the error path
  // alike.
  EXPECT_GT(written, 100);
  EXPECT_GT(raised, 100);
}

}  // namespace
}  // namespace milp_emitter
