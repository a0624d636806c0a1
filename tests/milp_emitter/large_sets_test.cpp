// Large sets keep to JSON text everywhere the script writes them: Python
// compiles a literal of millions of texts with gigabytes of memory, so a
// set line above the JSON threshold is read with json.loads, in the data
// section and in the declarations alike. Small sets keep their literals.
#include <gtest/gtest.h>

#include <string>

#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/generator_test_util.h"

namespace {

using mavrek::Value;
using milp_emitter::testing::opl_solves_to;
using milp_emitter::testing::split_lines;

TEST(LargeSets, SetLinesAboveTheThresholdAreJsonText) {
  const std::string mod =
      "{string} S = ...;\nint w[S] = ...;\ndvar float+ x;\nminimize x;\n"
      "subject to { x >= w[\"s2\"] + 1; }";
  for (const int n : {20000, 3}) {
    std::string set_text, weights;
    for (int k = 0; k < n; ++k) {
      set_text += (k ? ", \"s" : "\"s") + std::to_string(k) + "\"";
      weights += (k ? ", " : "") + std::to_string(k);
    }
    const std::string dat = "S = {" + set_text + "};\nw = [" + weights + "];";
    if (n == 3) {
      const Value ast = mavrek::OPLParser().parse(mod);
      milp_emitter::GurobiCodeGenerator gen(ast, mavrek::OPLDataParser().parse(dat));
      int literal_lines = 0;
      for (const std::string& line : split_lines(gen.generate_code()))
        literal_lines += line == "S = ['s0', 's1', 's2']" ? 1 : 0;
      EXPECT_EQ(literal_lines, 2);  // the data section and the declarations
      continue;
    }
    const Value ast = mavrek::OPLParser().parse(mod);
    milp_emitter::GurobiCodeGenerator gen(ast, mavrek::OPLDataParser().parse(dat));
    int json_lines = 0, copy_lines = 0;
    for (const std::string& line : split_lines(gen.generate_code())) {
      EXPECT_NE(line.rfind("S = [", 0), 0u) << line.substr(0, 80);
      json_lines += line.rfind("S = __import__('json').loads(", 0) == 0 ? 1 : 0;
      copy_lines += line == "S = list(S)" ? 1 : 0;
    }
    EXPECT_EQ(json_lines, 1);  // the data section; the declarations copy its list
    EXPECT_EQ(copy_lines, 1);
    EXPECT_TRUE(opl_solves_to(mod, dat, 3.0));
  }
}

}  // namespace
