// Data checked against its declaration while generating: data of the wrong
// length or shape is refused naming the parameter, in a message that stands
// alone; subscripts written as numbers or texts outside the declared range
// or set are refused naming the parameter or variable and its declaration's
// line; data and subscripts that fit solve as before.
#include <gtest/gtest.h>

#include <optional>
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
  std::optional<std::int64_t> line;  // none: the message stands alone
};

TEST(DataShape, DataOrSubscriptsOutsideTheDeclarationAreRefusedByName) {
  const Refused cases[] = {
      {"int v[1..3] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= v[1]; }",
       "v = [1, 2];",
       "Parameter 'v' data length 2 does not match declared dimension '1..3' of length 3 at dimension 1.",
       {}},
      {"int v[1..3] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= v[1]; }",
       "v = [1, 2, 3, 4];",
       "Parameter 'v' data length 4 does not match declared dimension '1..3' of length 3 at dimension 1.",
       {}},
      {"dvar float+ x;\nint v[1..2][1..2] = ...;\nminimize x;\nsubject to { x >= v[1][1]; }",
       "v = [[1, 2], [3]];",
       "Parameter 'v' data length 1 does not match declared dimension '1..2' of length 2 at dimension 2.",
       {}},
      {"range R = 1..3;\nint v[R] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= v[1]; }",
       "v = [1, 2];",
       "Parameter 'v' data length 2 does not match declared dimension 'R' of length 3 at dimension 1.",
       {}},
      {"{string} I = ...;\nrange R = 1..2;\nfloat cost[I][R] = ...;\ndvar float+ x;\nmaximize x;\n"
       "subject to { x <= cost[\"a\"][1]; }",
       "I = {\"a\", \"b\", \"c\"};\ncost = [[1, 2], [3, 4]];",
       "Parameter 'cost' data length 2 does not match declared dimension 'I' of length 3 at dimension 1.",
       {}},
      {"{string} I = ...;\nrange R = 1..2;\nfloat cost[I][R] = ...;\ndvar float+ x;\nmaximize x;\n"
       "subject to { x <= cost[\"a\"][1]; }",
       "I = {\"a\", \"b\"};\ncost = [[1, 2], 3];",
       "Parameter 'cost' expected a 1D array, got scalar at dimension 2.",
       {}},
      // Map data whose values are not all scalars, over one set.
      {"{string} Items = ...;\nfloat cost[Items] = ...;\ndvar float+ x;\nmaximize x;\n"
       "subject to { x <= cost[\"a\"]; }",
       "Items = {\"a\", \"b\", \"c\"};\ncost = #[\"a\": 1.0, \"b\": [2.0], \"c\": [3.0]]#;",
       "Parameter 'cost' declared as 1-D over 'Items' expects scalar values per key, but data provides an array for "
       "key 'b'. Use scalar values (e.g., 2.0), not [2.0].",
       {}},
      // Rows over a set and a range, all of them empty.
      {"{string} Items = ...;\nrange r = 1..3;\nfloat cost[Items][r] = ...;\ndvar float+ x;\nmaximize x;\n"
       "subject to { x <= 1; }",
       "Items = {\"a\", \"b\"};\ncost = #[\"a\": [], \"b\": []]#;",
       "Parameter 'cost' row for key a has length 0; expected 3.",
       {}},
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
      EXPECT_EQ(e.lineno(), c.line) << c.mod;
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
