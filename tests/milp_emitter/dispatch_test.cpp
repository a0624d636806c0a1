// The dispatch tables: node types found with their members, unknown types
// without one, and the probe seam that cannot shadow a listed type.
#include <gtest/gtest.h>

#include "milp_emitter/gurobi_code_generator.h"

namespace milp_emitter {
namespace {

using G = GurobiCodeGenerator;

TEST(Dispatch, EachKindFindsItsMembersByNodeType) {
  EXPECT_EQ(find_expr_handler("sum"), &G::_expr_sum);
  EXPECT_EQ(find_expr_handler("binop"), &G::_expr_binop);
  EXPECT_EQ(find_constraint_handler("implication_constraint"), &G::_constraint_implication_constraint);
  EXPECT_EQ(find_decl_handler("typed_set"), &G::_decl_typed_set);
  // Each table is its own kind: a constraint type is no expression.
  EXPECT_EQ(find_expr_handler("constraint"), nullptr);
  EXPECT_EQ(find_decl_handler("sum"), nullptr);
  EXPECT_EQ(find_constraint_handler(""), nullptr);
}

TEST(Dispatch, ProbesOnlyAddTypesTheTableDoesNotList) {
  const ProbeConstraintHandler probe = [](G&, const Value&, const std::string&, const IteratorMap&) {};
  EXPECT_FALSE(add_probe_constraint_handler("constraint", probe));
  EXPECT_EQ(find_probe_constraint_handler("constraint"), nullptr);
  EXPECT_TRUE(add_probe_constraint_handler("dispatch_test_probe", probe));
  EXPECT_FALSE(add_probe_constraint_handler("dispatch_test_probe", probe));
  EXPECT_NE(find_probe_constraint_handler("dispatch_test_probe"), nullptr);
}

}  // namespace
}  // namespace milp_emitter
