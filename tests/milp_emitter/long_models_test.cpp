// Long models: an objective of many terms nests one level per term in the
// tree the parser builds, and every pass over the tree must take it without
// recursing per level.
#include <gtest/gtest.h>

#include <string>

#include "milp_emitter/ast_build.h"

namespace milp_emitter {
namespace {

using namespace milp_emitter::testing::ast;  // NOLINT

TEST(LongModels, ObjectiveOfAHundredThousandTermsGenerates) {
  constexpr int kTerms = 100000;
  std::vector<Value> decls;
  Value objective = bin("*", num(2), nm("x1"));
  decls.push_back(dvar("x1", "float+"));
  for (int k = 2; k <= kTerms; ++k) {
    const std::string name = "x" + std::to_string(k);
    decls.push_back(dvar(name, "float+"));
    objective = bin("+", objective, bin("*", num(2), nm(name)));
  }
  // A comparison compared with a truth value is still folded.
  const Value root =
      model(std::move(decls), minimize(objective), {con("==", paren(con("!=", nm("x1"), num(3))), truth(false))});
  GurobiCodeGenerator gen(root);
  const std::string script = gen.generate_code();
  EXPECT_NE(script.find("(2 * x100000)"), std::string::npos);
  EXPECT_NE(script.find("model.addConstr(x1 == 3, name='c0')"), std::string::npos);
}

}  // namespace
}  // namespace milp_emitter
