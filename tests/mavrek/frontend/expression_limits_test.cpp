// Long operator chains nest the expression tree one level per operator:
// the parser counts them with the nesting around them and refuses a tree
// deeper than kMaxExpressionDepth, so no later walk can exhaust the stack.
#include <gtest/gtest.h>

#include <string>

#include "mavrek/frontend/opl_frontend.h"
#include "syntax_error_check.h"

namespace {

std::string chain(int terms, const std::string& term, const std::string& op) {
  std::string text = term;
  for (int i = 1; i < terms; ++i) text += " " + op + " " + term;
  return text;
}

std::string model_with(const std::string& constraint) {
  return "dvar boolean x;\nminimize x;\nsubject to {\n" + constraint + ";\n}\n";
}

TEST(ExpressionLimits, ChainsUpToTheLimitParseAndLongerOnesAreRefused) {
  const int limit = mavrek::kMaxExpressionDepth;
  struct Case {
    std::string term, op;
  } cases[] = {{"x", "+"}, {"2", "*"}, {"x", "-"}, {"x == 1", "||"}, {"x == 1", "&&"}};
  for (const auto& c : cases) {
    // The chain sits on one side of a comparison or an implication.
    const std::string tail = c.op == "||" || c.op == "&&" ? " => x == 1" : " >= 1";
    EXPECT_NO_THROW(mavrek::OPLParser().parse(model_with(chain(limit - 10, c.term, c.op) + tail))) << c.op;
    expect_syntax_error<mavrek::OPLParserError>(model_with(chain(limit + 1, c.term, c.op) + tail), 4,
                                                "The expression is too long: more than 3000 operators in a row.");
  }
  // A million terms: refused, never a crash.
  expect_syntax_error<mavrek::OPLParserError>(model_with(chain(1000000, "x", "+") + " >= 1"), 4, "too long");
}

TEST(ExpressionLimits, TheHintRecommendsWhatTheParserAccepts) {
  const std::string too_long = model_with(chain(mavrek::kMaxExpressionDepth + 1, "x", "+") + " >= 1");
  std::string message;
  try {
    mavrek::OPLParser().parse(too_long);
  } catch (const mavrek::OPLParserError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("dvar float"), std::string::npos) << message;
  EXPECT_EQ(message.find("dexpr"), std::string::npos) << message;
  // The same chain split as the hint says: a helper variable per part, each
  // tied to its part by a constraint, and the parts in the chain's place.
  const std::string part = chain(mavrek::kMaxExpressionDepth / 2 + 1, "x", "+");
  const std::string split =
      "dvar boolean x;\ndvar float part1;\ndvar float part2;\nminimize x;\nsubject to {\n"
      "part1 == " +
      part + ";\npart2 == " + part + ";\npart1 + part2 >= 1;\n}\n";
  EXPECT_NO_THROW(mavrek::OPLParser().parse(split));
}

TEST(ExpressionLimits, ChainsInsideNestingCountTogether) {
  // Thirty nested parentheses, each inside a chain of 150 terms: the links
  // of the chains still open count together (4,500).
  std::string expr = "x";
  for (int level = 0; level < 30; ++level) expr = "(" + chain(150, "x", "+") + " + " + expr + ")";
  expect_syntax_error<mavrek::OPLParserError>(model_with(expr + " >= 1"), 4, "too long");
  // Chains side by side do not add up.
  std::string side_by_side = "(" + chain(2000, "x", "+") + ") + (" + chain(2000, "x", "+") + ")";
  EXPECT_NO_THROW(mavrek::OPLParser().parse(model_with(side_by_side + " >= 1")));
}

}  // namespace
