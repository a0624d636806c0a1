// The declared structures of the data section (sets of tuples, typed sets
// with their position maps, tuple arrays): each written once, after the data
// title, and every tuple array after the set that indexes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "milp_emitter/generator_test_util.h"

namespace milp_emitter {
namespace {

using testing::J;
using testing::model_ast;

// A tuple array declared before the typed set that indexes it: the array's
// line must still follow the set's, or the script stops with a NameError.
TEST(DataSectionStructures, ArrayBeforeItsIndexSetRunsAndEachStructureIsWrittenOnce) {
  const Value root = model_ast(R"([
      {"type": "tuple_type", "name": "Arc", "fields": [{"name": "o"}, {"name": "d"}]},
      {"type": "tuple_array_external", "name": "arcs", "tuple_type": "Arc", "index_set": "K"},
      {"type": "typed_set", "name": "K", "value": [1, 2]},
      {"type": "typed_set_external", "name": "S"},
      {"type": "dvar", "name": "x", "var_type": "float+"}])",
                               R"({"type": "minimize", "expression": {"type": "name", "value": "x"}})");
  const testing::SolvedModel s = testing::solve_ast(root, J(R"({"S": ["a"], "K": [7], "arcs": [[1, 2], [2, 3]]})"));
  EXPECT_TRUE(testing::solves_to(s, 0.0));
  const auto lines = testing::split_lines(s.script);
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  const auto title = at("# Data from .dat file");
  EXPECT_LT(title, at("K = [1, 2]"));
  EXPECT_LT(at("K_index = {v:i for i,v in enumerate(K)}"), at("arcs = {idx: rec for idx, rec in zip(K, arcs_data)}"));
  EXPECT_EQ(count("K_index = {v:i for i,v in enumerate(K)}"), 1);
  EXPECT_EQ(count("S_index = {v:i for i,v in enumerate(S)}"), 1);
  EXPECT_EQ(count("arcs = {idx: rec for idx, rec in zip(K, arcs_data)}"), 1);
}

}  // namespace
}  // namespace milp_emitter
