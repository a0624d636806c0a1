// Long models: an objective of many terms nests one level per term in the
// tree the parser builds, and every pass over the tree must take it without
// recursing per level.
#include <gtest/gtest.h>

#include <string>

#include "common/timing.h"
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

// A written-out model: one scalar variable and one named row per variable.
// Every reference looks its declaration up by name; a scan of the
// declarations per reference made 20,000 rows take over ten seconds.
TEST(LongModels, WrittenOutModelGeneratesInLinearTime) {
  constexpr int kVariables = 20000;
  std::vector<Value> decls;
  std::vector<Value> rows;
  for (int k = 1; k <= kVariables; ++k) {
    const std::string name = "x" + std::to_string(k);
    decls.push_back(dvar(name, "float+"));
    rows.push_back(labelled(con(">=", nm(name), num(k % 7)), "c" + std::to_string(k)));
  }
  const Value root = model(std::move(decls), minimize(nm("x1")), std::move(rows));
  // This thread's CPU time, which other work on a loaded machine does not
  // stretch as it stretches the wall clock.
  const double start = ostrel::bench::cpu_seconds();
  GurobiCodeGenerator gen(root);
  const std::string script = gen.generate_code();
  const double seconds = ostrel::bench::cpu_seconds() - start;
  EXPECT_NE(script.find("model.addConstr(x20000 >= 1, name='c20000')"), std::string::npos);
  // A quarter of a second when linear, about twenty when quadratic.
  EXPECT_LT(seconds, 5.0);
}

}  // namespace
}  // namespace milp_emitter
