// The AST rules every generator area shares: node types, parentheses,
// comparisons with and without !=, and negation; and models that compare a
// comparison with a truth value, solved on the HiGHS runtime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "milp_emitter/ast_build.h"
#include "milp_emitter/ast_rules.h"
#include "milp_emitter/generator_test_util.h"

namespace milp_emitter {
namespace {

using namespace milp_emitter::testing::ast;  // NOLINT

TEST(AstRules, NegationPairsEveryComparisonAndLeavesOtherTextAlone) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{">=", "<"}, {">", "<="}, {"==", "!="}};
  for (const auto& [op, opposite] : pairs) {
    EXPECT_EQ(negated(op), opposite) << op;
    EXPECT_EQ(negated(opposite), op) << opposite;
  }
  EXPECT_EQ(negated("+"), "+");
}

TEST(AstRules, ComparisonsWithAndWithoutNotEqual) {
  struct Case {
    Value node;
    bool without_neq, with_neq;
  };
  const std::vector<Case> cases = {
      {bin("<", nm("x"), num(1)), true, true},
      {con(">=", nm("x"), num(1)), true, true},
      {bin("!=", nm("x"), num(1)), false, true},
      {con("!=", nm("x"), num(1)), false, true},
      {bin("+", nm("x"), num(1)), false, false},
      {node("and", {{"op", "=="}}), false, false},
      {paren(bin("<", nm("x"), num(1))), false, false},  // parentheses are not looked through
      {node("binop"), false, false},
      {Value(1), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_comparison_without_neq(c.node), c.without_neq) << c.node.str();
    EXPECT_EQ(is_comparison_with_neq(c.node), c.with_neq) << c.node.str();
  }
  EXPECT_TRUE(is_comparison_op_with_neq("!="));
  EXPECT_FALSE(is_comparison_op_without_neq("!="));
}

TEST(AstRules, ParenthesesStrippedAndTypesRead) {
  const Value inner = nm("x");
  const Value wrapped = paren(paren(inner));
  EXPECT_TRUE(strip_parens(wrapped).is(inner));
  EXPECT_TRUE(strip_parens(inner).is(inner));
  EXPECT_TRUE(strip_parens(node("parenthesized_expression")).is_none());
  EXPECT_TRUE(is_type(inner, "name"));
  EXPECT_FALSE(is_type(inner, "nam"));
  EXPECT_FALSE(is_type(Value("name"), "name"));
  EXPECT_EQ(type_of(wrapped), "parenthesized_expression");
  EXPECT_EQ(type_of(Value::list()), "");
}

// A comparison (!= included) compared with true or false is the comparison
// or its negation, at the top of a constraint and as a value.
TEST(AstRules, ComparisonsComparedWithTruthValuesSolve) {
  struct Case {
    const char* constraint;
    double objective;  // maximize x, x in 0..10
  };
  const std::vector<Case> cases = {
      {"(x != 3) == false;", 3}, {"(x != 3) == 0;", 3},
      {"(x != 3) != true;", 3},  {"false == (x != 3);", 3},
      {"(x != 10) == true;", 9}, {"(x == 10) == false;", 9},
      {"(x >= 5) == false;", 4}, {"b == ((x != 3) == false); b == 1;", 3},
  };
  for (const Case& c : cases) {
    const std::string mod =
        std::string("dvar int x in 0..10;\ndvar boolean b;\nmaximize x;\nsubject to {\n  ") + c.constraint + "\n}";
    EXPECT_TRUE(testing::opl_solves_to(mod, "", c.objective)) << c.constraint;
  }
}

}  // namespace
}  // namespace milp_emitter
