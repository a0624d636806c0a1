// Declarations end to end: OPL models parsed by the front end, generated and
// run on the HiGHS runtime, checking the variables the script declares
// (names, types, bounds) and the optimum of models that use inline indexed
// parameters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "milp_emitter/generator_test_util.h"

namespace milp_emitter {
namespace {

using ::testing::ElementsAreArray;

using testing::Outcome;
using testing::solve_opl;
using testing::solves_to;

TEST(DeclarationModels, VariablesOfEveryTypeOverRangesAndSets) {
  // report_variables fills s.variables. The objective is 0 because fp only has to be at least 0.
  const auto s = solve_opl(R"(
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
    subject to { fp >= 0; })",
                           "", /*report_variables=*/true);
  // ASSERT stops the test before the variable list is checked when the solve failed.
  ASSERT_TRUE(solves_to(s, 0.0));
  // Variables follow declaration order, and indices follow set order. Tuple indices are written as
  // 1,2, and for u the last index varies fastest.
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
  const auto s = solve_opl(R"(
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
                           R"(n = 3; Kinds = {"a", "b"}; gain = [1, 2, 3];)", /*report_variables=*/true);
  // 1*1 + 2*2 + 3*3 + 2
  ASSERT_TRUE(solves_to(s, Outcome(16.0, 1e-9)));
  // The list holds only the declared variables, with Items indexed from 0 and Kinds in data order.
  EXPECT_THAT(s.variables, ElementsAreArray({"amount[0]:C:0:1e+100", "amount[1]:C:0:1e+100", "amount[2]:C:0:1e+100",
                                             "pick[a]:B:0:1e+100", "pick[b]:B:0:1e+100"}));
}

// Both models check that an inline indexed parameter is read by set element.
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
    // The tolerance 1e-9 allows for floating-point error in the solver's optimum. c.what names the
    // failing case.
    EXPECT_TRUE(solves_to(solve_opl(c.mod), Outcome(c.objective, 1e-9))) << c.what;
  }
}

}  // namespace
}  // namespace milp_emitter
