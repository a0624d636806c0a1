// Declarations end to end: OPL models parsed by the front end, generated and
// run on the HiGHS runtime, checking the variables the script declares
// (names, types, bounds) and the optimum of models that use inline indexed
// parameters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/gurobi_code_generator.h"
#include "support/script_runner.h"

namespace milp_emitter {
namespace {

using ::testing::ElementsAreArray;

struct Solved {
  nlohmann::ordered_json results;
  std::vector<std::string> variables;  // "name:type:lb:ub" in declaration order
  std::string script;
};

// Parses and generates `mod` (with `dat`), runs the script and reports every
// variable's name, type and bounds with the results.
Solved solve(const std::string& mod, const std::string& dat = "") {
  const Value ast = mavrek::OPLParser().parse(mod);
  const Value data = dat.empty() ? Value() : mavrek::OPLDataParser().parse(dat);
  GurobiCodeGenerator gen(ast, data);
  Solved out;
  out.script = gen.generate_code();
  std::string error;
  EXPECT_TRUE(ostrel::testing::python_compiles(out.script, &error)) << error;
  std::string script = out.script;
  const std::string last = "results_container['gurobi_output'] = results";
  script.replace(script.rfind(last), last.size(),
                 "results['vars'] = [f'{v.VarName}:{v.VType}:{v.LB:g}:{v.UB:g}' for v in model.getVars()]\n" + last);
  const auto run = ostrel::testing::run_gurobi_script(script);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text << "\n" << script;
  out.results = run.results();
  for (const auto& v : out.results.value("vars", nlohmann::ordered_json::array())) out.variables.push_back(v);
  return out;
}

TEST(DeclarationModels, VariablesOfEveryTypeOverRangesAndSets) {
  const Solved s = solve(R"(
    range R0 = 0..2;
    range R1 = 1..2;
    {string} Cities = {"rome", "oslo"};
    tuple Arc { int i; int j; }
    {Arc} Arcs = {<1, 2>, <2, 3>};
    dvar boolean b;
    dvar int i;
    dvar int+ ip;
    dvar float f;
    dvar float+ fp;
    dvar float+ x[R0];
    dvar int y[R1];
    dvar boolean z[Cities];
    dvar int+ w[Arcs];
    dvar float u[R0][Cities];
    minimize fp;
    subject to { fp >= 0; })");
  ASSERT_EQ(s.results.value("status", ""), "OPTIMAL") << s.script;
  EXPECT_THAT(s.variables, ElementsAreArray({"b:B:0:1e+100",
                                             "i:I:-1e+100:1e+100",
                                             "ip:I:0:1e+100",
                                             "f:C:-1e+100:1e+100",
                                             "fp:C:0:1e+100",
                                             "x[0]:C:0:1e+100",
                                             "x[1]:C:0:1e+100",
                                             "x[2]:C:0:1e+100",
                                             "y[1]:I:-1e+100:1e+100",
                                             "y[2]:I:-1e+100:1e+100",
                                             "z[rome]:B:0:1e+100",
                                             "z[oslo]:B:0:1e+100",
                                             "w[1,2]:I:0:1e+100",
                                             "w[2,3]:I:0:1e+100",
                                             "u[0,rome]:C:-1e+100:1e+100",
                                             "u[0,oslo]:C:-1e+100:1e+100",
                                             "u[1,rome]:C:-1e+100:1e+100",
                                             "u[1,oslo]:C:-1e+100:1e+100",
                                             "u[2,rome]:C:-1e+100:1e+100",
                                             "u[2,oslo]:C:-1e+100:1e+100"}))
      << s.script;
}

TEST(DeclarationModels, RangeAndSetFromExternalData) {
  // A range whose end comes from the data file, starting at 0, and a set
  // given in the data file.
  const Solved s = solve(R"(
    int n = ...;
    range Items = 0..n-1;
    {string} Kinds = ...;
    float gain[Items] = ...;
    dvar float+ amount[Items];
    dvar boolean pick[Kinds];
    maximize sum(i in Items) gain[i] * amount[i] + sum(k in Kinds) pick[k];
    subject to {
      forall(i in Items) amount[i] <= i + 1;
    })",
                         R"(n = 3; Kinds = {"a", "b"}; gain = [1, 2, 3];)");
  ASSERT_EQ(s.results.value("status", ""), "OPTIMAL") << s.script;
  // 1*1 + 2*2 + 3*3 + 2
  EXPECT_NEAR(s.results["objective_value"].get<double>(), 16.0, 1e-9) << s.script;
  EXPECT_THAT(s.variables, ElementsAreArray({"amount[0]:C:0:1e+100", "amount[1]:C:0:1e+100", "amount[2]:C:0:1e+100",
                                             "pick[a]:B:0:1e+100", "pick[b]:B:0:1e+100"}));
}

TEST(DeclarationModels, InlineIndexedParametersOverStringAndTupleSets) {
  struct Case {
    const char* what;
    const char* mod;
    double objective;
  } cases[] = {
      {"over a typed string set",
       R"({string} Foods = {"bread", "milk", "eggs"};
          float cost[Foods] = [2.0, 3.5, 1.5];
          dvar float+ buy[Foods];
          minimize sum(f in Foods) cost[f] * buy[f];
          subject to {
            forall(f in Foods) buy[f] >= 1;
            cost["milk"] * buy["milk"] <= 7;
          })",
       7.0},
      {"over a set of tuples",
       R"(tuple Arc { int i; int j; }
          {Arc} Arcs = {<1, 2>, <2, 3>, <1, 3>};
          int cap[Arcs] = [4, 5, 6];
          dvar float+ flow[Arcs];
          maximize sum(a in Arcs) flow[a];
          subject to {
            forall(a in Arcs) flow[a] <= cap[a];
          })",
       15.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Solved s = solve(c.mod);
    ASSERT_EQ(s.results.value("status", ""), "OPTIMAL") << s.script;
    EXPECT_NEAR(s.results["objective_value"].get<double>(), c.objective, 1e-9) << s.script;
  }
}

}  // namespace
}  // namespace milp_emitter
