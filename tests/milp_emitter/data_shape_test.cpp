// Data checked against its declaration while generating: data of the wrong
// length or shape, and subscripts written as numbers or texts outside the
// declared range or set, are refused naming the parameter or variable and
// its declaration's line; data and subscripts that fit solve as before.
#include <gtest/gtest.h>

#include <string>

#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/generator_test_util.h"

namespace {

using mavrek::Value;
using milp_emitter::testing::opl_solves_to;

struct Refused {
  const char* mod;
  const char* dat;
  const char* message;
  std::int64_t line;
};

TEST(DataShape, DataOrSubscriptsOutsideTheDeclarationAreRefusedByNameAndLine) {
  const Refused cases[] = {
      {"int v[1..3] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= v[1]; }", "v = [1, 2];",
       "Parameter 'v' data length 2 does not match declared dimension '1..3' of length 3 at dimension 1 (declared on "
       "line 1 of the model).",
       1},
      {"int v[1..3] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= v[1]; }", "v = [1, 2, 3, 4];",
       "Parameter 'v' data length 4 does not match declared dimension '1..3' of length 3 at dimension 1 (declared on "
       "line 1 of the model).",
       1},
      {"dvar float+ x;\nint v[1..2][1..2] = ...;\nminimize x;\nsubject to { x >= v[1][1]; }", "v = [[1, 2], [3]];",
       "Parameter 'v' data length 1 does not match declared dimension '1..2' of length 2 at dimension 2 in row [2] "
       "(declared on line 2 of the model).",
       2},
      {"range R = 1..3;\nint v[R] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= v[1]; }", "v = [1, 2];",
       "Parameter 'v' data length 2 does not match declared dimension 'R' of length 3 at dimension 1 (declared on line "
       "2 of the model).",
       2},
      {"range R = 1..5;\nfloat Value[R] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= Value[7]; }",
       "Value = [1, 2, 3, 4, 5];",
       "Parameter 'Value' is read at index 7, but 7 is not an element of its declared range 'R'.", 2},
      {"{string} S = ...;\nfloat c[S] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= c[\"zz\"]; }",
       "S = {\"a\", \"b\"}; c = [1, 2];",
       "Parameter 'c' is read at index 'zz', but 'zz' is not an element of its declared set 'S'.", 2},
      {"dvar float+ x[1..3];\nminimize sum(i in 1..3) x[i];\nsubject to { x[4] >= 1; }", "",
       "Variable 'x' is read at index 4, but 4 is not an element of its declared range 1..3.", 1},
      {"int n = 2;\ndvar float+ y;\ndvar float+ x[0..n];\nminimize y;\nsubject to { y >= x[0] + x[-1]; }", "",
       "Variable 'x' is read at index -1, but -1 is not an element of its declared range 0..n.", 3},
  };
  for (const Refused& c : cases) {
    try {
      const Value ast = mavrek::OPLParser().parse(c.mod);
      const Value data = mavrek::OPLDataParser().parse(c.dat);
      milp_emitter::GurobiCodeGenerator gen(ast, data);
      gen.generate_code();
      ADD_FAILURE() << "generated: " << c.mod;
    } catch (const mavrek::SemanticError& e) {
      EXPECT_EQ(e.message(), c.message) << c.mod;
      EXPECT_EQ(e.lineno(), std::optional<std::int64_t>(c.line)) << c.mod;
    }
  }
}

TEST(DataShape, DataAndSubscriptsThatFitSolveRight) {
  // Constant subscripts at the ends of ranges and sets, and data of the
  // declared shape over inline ranges.
  EXPECT_TRUE(opl_solves_to(R"(
      range R = 1..5;
      float v[R] = ...;
      {string} S = ...;
      float c[S] = ...;
      int m[1..2][1..2] = ...;
      dvar float+ x[0..2];
      minimize x[0] + x[2];
      subject to {
        x[0] >= v[1] + v[5] + c["a"];
        x[2] >= c["b"] + m[2][1];
      })",
                            "v = [1, 2, 3, 4, 5]; S = {\"a\", \"b\"}; c = [10, 20]; m = [[1, 2], [3, 4]];", 39.0));
}

}  // namespace
