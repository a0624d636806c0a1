// The HiGHS runtime, run the way generated scripts run: through the
// test-only gurobipy shim, with the generator's fixed opening and closing
// lines around small hand-written models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "mavrek/core/opl_compiler.h"
#include "mavrek/runtime/runtime_source.h"
#include "milp_emitter/script_blocks.h"
#include "support/script_runner.h"

using ostrel::testing::run_gurobi_script;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace blocks = milp_emitter::script_blocks;

// A script as the generator writes one: its fixed opening, the body, and its
// fixed closing (the last line without a line feed).
std::string script(const std::string& body) {
  // The pieces are joined in a fixed order: the generator's opening, then its model block, then
  // the case's body. Bodies are plain statements that rely on the names those two blocks set up,
  // such as model, GRB and gp.
  std::string text(blocks::kOpening);
  text += blocks::kModel;
  text += body;
  // The line feed ends the body's last line even when the body has none, so the closing block
  // always starts on a line of its own. Bodies that already end in a line feed leave one blank
  // line here.
  text += '\n';
  // The final character of kClosing is dropped, so the script ends without a trailing line feed.
  // If kClosing were empty, size() - 1 would wrap to the largest size_t, and substr would keep the
  // whole empty string rather than fail.
  text += blocks::kClosing.substr(0, blocks::kClosing.size() - 1);
  return text;
}

// Counts lines, not occurrences: a line that holds the needle twice still adds one. For example,
// "HiGHS runtime: a\nx\nHiGHS runtime: b" gives 2. getline splits on '\n', so a last line without
// a line feed is still counted.
int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  std::istringstream in(text);
  // The bool from the comparison is added as 0 or 1.
  for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
  return n;
}

// One row of the table-driven test. Fields left out of a row's initializer take the defaults
// below, so most rows give only a name, a body, a status, an objective and the stdout text.
struct Case {
  const char* name;
  const char* body;
  // The failure path passes stderr_has straight to HasSubstr, so a row with an empty status must
  // also set stderr_has.
  const char* status;  // "" when the script must fail
  // Empty means the results must hold only the status, with no objective_value entry.
  std::optional<double> objective;
  const char* stdout_text = nullptr;  // whole expected stdout, when given
  // This count is compared on every successful run, so the default of 0 asserts that no runtime
  // warning line appears at all.
  int big_m_lines = 0;                // "HiGHS runtime: " warning lines on stderr
  const char* stderr_has = nullptr;
};

// Worked results: the knapsack takes b, c and d (weights 4+3+2=9, values 40+30+50=120). For 2n >=
// -7, n >= -3.5, so the integer minimum is -3. In the value-zero indicator, b=0 forces x=2 for an
// objective of 2, while b=1 frees x to 10 for 10-4=6. In the cut-off case, b=1 relaxes x <= 3 by a
// big-M of 1000000, so x stops at 1000003 although c0 allows 2000000. That is why two warning
// lines are expected.
const Case kCases[] = {
    {"lp",
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)\n"
     "y = model.addVar(vtype=GRB.CONTINUOUS, name='y', lb=0)\n"
     "model.update()\n"
     "model.setObjective(3 * x + 2 * y, GRB.MAXIMIZE)\n"
     "model.addConstr(x + y <= 4, name='c0')\n"
     "model.addConstr(x + 3 * y <= 6, name='c1')\n"
     "model.addConstr(x <= 3, name='c2')\n",
     "OPTIMAL", 11.0, "Optimal solution found:\nx: 3.0\ny: 1.0\nObjective value: 11.0\n"},
    {"mip_knapsack_over_named_set",
     "items = ['a', 'b', 'c', 'd']\n"
     "w = {'a': 5, 'b': 4, 'c': 3, 'd': 2}\n"
     "v = {'a': 10, 'b': 40, 'c': 30, 'd': 50}\n"
     "x = model.addVars(items, vtype=GRB.BINARY, name='x')\n"
     "model.update()\n"
     "model.setObjective(gp.quicksum(v[i] * x[i] for i in items), GRB.MAXIMIZE)\n"
     "model.addConstr(gp.quicksum(w[i] * x[i] for i in items) <= 9, name='cap')\n",
     "OPTIMAL", 120.0, "Optimal solution found:\nx[a]: 0.0\nx[b]: 1.0\nx[c]: 1.0\nx[d]: 1.0\nObjective value: 120.0\n"},
    {"general_integer_minimum",
     "n = model.addVar(vtype=GRB.INTEGER, name='n', lb=-GRB.INFINITY)\n"
     "model.setObjective(n, GRB.MINIMIZE)\n"
     "model.addConstr(2 * n >= -7, name='c0')\n",
     "OPTIMAL", -3.0, "Optimal solution found:\nn: -3.0\nObjective value: -3.0\n"},
    {"infeasible",
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)\n"
     "model.setObjective(x, GRB.MINIMIZE)\n"
     "model.addConstr(x >= 5, name='c0')\n"
     "model.addConstr(x <= 3, name='c1')\n",
     "INFEASIBLE", std::nullopt, "Model is infeasible\n"},
    {"unbounded_lp",
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)\n"
     "model.setObjective(x, GRB.MAXIMIZE)\n",
     "UNBOUNDED", std::nullopt, "Model is unbounded\n"},
    // HiGHS calls this one "unbounded or infeasible"; the runtime decides.
    {"unbounded_mip_told_apart",
     "x = model.addVar(vtype=GRB.INTEGER, name='x', lb=0)\n"
     "model.setObjective(x, GRB.MAXIMIZE)\n"
     "model.addConstr(x >= 1.5, name='c0')\n",
     "UNBOUNDED", std::nullopt, "Model is unbounded\n"},
    {"infeasible_integer_with_unbounded_direction",
     "x = model.addVar(vtype=GRB.INTEGER, name='x', lb=0)\n"
     "y = model.addVar(vtype=GRB.CONTINUOUS, name='y', lb=0)\n"
     "model.setObjective(y, GRB.MAXIMIZE)\n"
     "model.addConstr(2 * x == 1, name='c0')\n",
     "INFEASIBLE", std::nullopt, "Model is infeasible\n"},
    {"indicator_on_finite_bounds",
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0, ub=10)\n"
     "b = model.addVar(vtype=GRB.BINARY, name='b')\n"
     "model.setObjective(x + 8 * b, GRB.MAXIMIZE)\n"
     "model.addGenConstrIndicator(b, 1, x <= 3, name='c0_indicator')\n",
     "OPTIMAL", 11.0, "Optimal solution found:\nx: 3.0\nb: 1.0\nObjective value: 11.0\n", 0},
    {"indicator_on_value_zero_and_equality",
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=-5, ub=10)\n"
     "b = model.addVar(vtype=GRB.BINARY, name='b')\n"
     "model.setObjective(x - 4 * b, GRB.MAXIMIZE)\n"
     "model.addGenConstrIndicator(b, 0, x == 2, name='c0_indicator')\n",
     "OPTIMAL", 6.0, "Optimal solution found:\nx: 10.0\nb: 1.0\nObjective value: 6.0\n", 0},
    // A one-variable row bounds the indicator's expression as a variable
    // bound would; a row over two variables does not.
    {"indicator_bounded_by_a_one_variable_row",
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)\n"
     "b = model.addVar(vtype=GRB.BINARY, name='b')\n"
     "model.setObjective(x + 8 * b, GRB.MAXIMIZE)\n"
     "model.addConstr(2 * x <= 40, name='c0')\n"
     "model.addGenConstrIndicator(b, 1, x <= 3, name='c1_indicator')\n",
     "OPTIMAL", 20.0, "Optimal solution found:\nx: 20.0\nb: 0.0\nObjective value: 20.0\n", 0},
    {"indicator_on_infinite_bound_warns_once",
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)\n"
     "b = model.addVar(vtype=GRB.BINARY, name='b')\n"
     "y = model.addVar(vtype=GRB.CONTINUOUS, name='y', lb=0, ub=0)\n"
     "model.setObjective(x + 8 * b, GRB.MAXIMIZE)\n"
     "model.addConstr(x + y <= 20, name='c0')\n"
     "model.addGenConstrIndicator(b, 1, x <= 3, name='c1_indicator')\n",
     "OPTIMAL", 20.0, "Optimal solution found:\nx: 20.0\nb: 0.0\ny: 0.0\nObjective value: 20.0\n", 1,
     "1 indicator constraint(s) have an expression without a finite bound; using big-M 1000000.0 for: c1_indicator"},
    {"indicator_big_m_cut_off_is_reported",
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)\n"
     "b = model.addVar(vtype=GRB.BINARY, name='b')\n"
     "y = model.addVar(vtype=GRB.CONTINUOUS, name='y', lb=0, ub=0)\n"
     "model.setObjective(x, GRB.MAXIMIZE)\n"
     "model.addConstr(x + y <= 2000000, name='c0')\n"
     "model.addGenConstrIndicator(b, 0, x <= 3, name='c1_indicator')\n",
     "OPTIMAL", 1000003.0, "Optimal solution found:\nx: 1000003.0\nb: 1.0\ny: 0.0\nObjective value: 1000003.0\n", 2,
     "may be cut off"},
    {"unnamed_variables_are_C_index",
     "a = model.addVar(lb=0)\n"
     "named = model.addVar(name='n', lb=0)\n"
     "z = model.addVars(2, lb=1)\n"
     "model.setObjective(a + named + z[0] + z[1], GRB.MINIMIZE)\n",
     "OPTIMAL", 2.0, "Optimal solution found:\nC0: 0.0\nn: 0.0\nC2: 1.0\nC3: 1.0\nObjective value: 2.0\n"},
    // A variable repeated in a row is one coefficient, a zero term is none,
    // and a row left without variables is decided by its constant.
    {"repeated_terms_and_empty_rows",
     "x = model.addVar(name='x', lb=0)\n"
     "y = model.addVar(name='y', lb=0)\n"
     "model.setObjective(x + y + x - x, GRB.MAXIMIZE)\n"
     "model.addConstr(2 * x + x - x + 0 * y <= 8, name='c0')\n"
     "model.addConstr(gp.quicksum([y, y, 3, -3]) <= 2, name='c1')\n"
     "e = gp.quicksum(iter([y, x, 2 * y + 1, x]))\n"
     "assert [(e.getVar(k).VarName, e.getCoeff(k)) for k in range(e.size())] == "
     "[('y', 1.0), ('x', 1.0), ('y', 2.0), ('x', 1.0)] and e.getConstant() == 1.0\n"
     "assert gp.quicksum(v for v in []).size() == 0 and gp.quicksum([]).getConstant() == 0.0\n"
     "model.addConstr(x - x >= -1, name='c2')\n",
     "OPTIMAL", 5.0, "Optimal solution found:\nx: 4.0\ny: 1.0\nObjective value: 5.0\n"},
    {"empty_row_that_cannot_hold",
     "x = model.addVar(name='x', lb=0)\n"
     "model.setObjective(x, GRB.MINIMIZE)\n"
     "model.addConstr(x - x >= 1, name='c0')\n",
     "INFEASIBLE", std::nullopt, "Model is infeasible\n"},
    // addVars' names appear when first read; one set before keeps its name.
    {"renamed_before_names_are_read",
     "z = model.addVars(['a', 'b'], [1, 2], name='z', lb=0, ub=1)\n"
     "z['b', 1].VarName = 'renamed'\n"
     "model.setObjective(z.sum(), GRB.MAXIMIZE)\n",
     "OPTIMAL", 4.0,
     "Optimal solution found:\nz[a,1]: 1.0\nz[a,2]: 1.0\nrenamed: 1.0\nz[b,2]: 1.0\nObjective value: 4.0\n"},
    {"nonlinear_term_is_a_clear_error",
     "x = model.addVar(name='x')\n"
     "y = model.addVar(name='y')\n"
     "model.setObjective(x * y, GRB.MAXIMIZE)\n",
     "", std::nullopt, nullptr, 0, "the HiGHS runtime solves linear and integer models only"},
    // Keys as gurobipy makes them, sums written in helper functions (which
    // need the script's one namespace), constants on both sides.
    {"keys_names_and_namespace",
     "P = model.addVars(itertools.product(range(1, 3), ['u', 'v']), vtype=GRB.INTEGER, name='P', lb=0)\n"
     "Q = model.addVars(2, 2, name='Q', lb=0)\n"
     "assert list(P.keys()) == [(1, 'u'), (1, 'v'), (2, 'u'), (2, 'v')]\n"
     "assert P[2, 'v'].VarName == 'P[2,v]' and Q[1, 0].VarName == 'Q[1,0]'\n"
     "S = model.addVars(itertools.product(['a', 'b'], ['u']), name='S')\n"
     "T = model.addVars(['t'], [('x', 'y')], name='T')\n"
     "assert [v.VarName for v in [*S.values(), *T.values()]] == ['S[a,u]', 'S[b,u]', 'T[t,x,y]']\n"
     "assert isinstance(P, dict)\n"
     "def total():\n"
     "    return gp.quicksum(P[i, s] for i in range(1, 3) for s in ['u', 'v'])\n"
     "model.setObjective(total() + Q.sum() + 1.5, GRB.MINIMIZE)\n"
     "model.addConstr(3 + total() >= 4.5 + 2, name='c0')\n"
     "model.addConstr(Q.sum(0, '*') - 1 == 0, name='c1')\n",
     "OPTIMAL", 6.5, nullptr},
};

// gtest finds this overload by argument-dependent lookup. Failure messages then print a parameter
// as its case name instead of a raw dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// An empty fixture; each test instance reads its row through GetParam().
class RuntimeScripts : public ::testing::TestWithParam<Case> {};

TEST_P(RuntimeScripts, SolvesToItsKnownResult) {
  const Case& c = GetParam();
  // The whole script, opening and closing included, runs through the test shim. The returned
  // record holds the exit code, stdout, stderr and the results.
  auto run = run_gurobi_script(script(c.body));
  // An empty status marks a script that must fail. It must exit non-zero, produce no results and
  // explain itself on stderr. The early return skips every check meant for a successful run.
  if (c.status[0] == '\0') {
    EXPECT_NE(run.exit_code, 0);
    EXPECT_FALSE(run.has_results);
    EXPECT_THAT(run.stderr_text, HasSubstr(c.stderr_has));
    return;
  }
  // ASSERT stops here, so results() is never read from a failed run, and the failure shows the
  // run's stderr.
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  auto results = run.results();
  EXPECT_EQ(results["status"], c.status);
  // Objectives are compared within 1e-6 rather than exactly, since they come back as solver
  // floats.
  if (c.objective) {
    EXPECT_NEAR(results["objective_value"].get<double>(), *c.objective, 1e-6);
  } else {
    // Without an objective, the results map must hold exactly one entry. Any extra key, such as an
    // objective or a solution, fails this check.
    EXPECT_EQ(results.size(), 1u) << results.dump();  // status only
  }
  if (c.stdout_text) {
    EXPECT_EQ(run.stdout_text, c.stdout_text);
  }
  // Only lines holding the runtime's own prefix count, so other stderr output does not change the
  // number.
  EXPECT_EQ(count_lines(run.stderr_text, "HiGHS runtime: "), c.big_m_lines) << run.stderr_text;
  if (c.stderr_has) {
    EXPECT_THAT(run.stderr_text, HasSubstr(c.stderr_has));
  }
}

// Test names come from Case::name, so names must be unique and use only characters gtest accepts,
// which here are letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RuntimeScripts, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs: an LP (x >= 1) and a MIP whose integer x >= 1.5 rounds up to 2. Only the MIP gets a
// numeric MIPGap.
TEST(RuntimeStats, LpHasNoMipGapAndMipHasOne) {
  auto lp = run_gurobi_script(script(
      "x = model.addVar(name='x', lb=0)\nmodel.setObjective(x, GRB.MINIMIZE)\nmodel.addConstr(x >= 1, name='c0')\n"));
  ASSERT_EQ(lp.exit_code, 0) << lp.stderr_text;
  auto stats = lp.results()["stats"];
  EXPECT_TRUE(stats["MIPGap"].is_null());
  std::vector<std::string> keys;
  for (auto& [k, v] : stats.items()) keys.push_back(k);
  // This compares the keys in the order the stats object yields them, so it also fixes that order,
  // not just which keys are present.
  EXPECT_EQ(keys, (std::vector<std::string>{"MIPGap", "Runtime", "NodeCount", "IterCount"}));
  EXPECT_TRUE(stats["Runtime"].is_number_float());
  EXPECT_TRUE(stats["IterCount"].is_number_float());

  auto mip = run_gurobi_script(
      script("x = model.addVar(vtype=GRB.INTEGER, name='x', lb=0)\nmodel.setObjective(x, GRB.MINIMIZE)\n"
             "model.addConstr(x >= 1.5, name='c0')\n"));
  ASSERT_EQ(mip.exit_code, 0) << mip.stderr_text;
  EXPECT_TRUE(mip.results()["stats"]["MIPGap"].is_number());
  // Values keep Python's kinds: gurobipy's X and ObjVal are floats.
  mavrek::Value value = mip.results_value();
  EXPECT_TRUE(value["objective_value"].is_float());
  EXPECT_EQ(value["solution"].repr(), "{'x': 2.0}");
}

// Each row's script must fail inside Python. Exit code 1 with a traceback shows the error surfaced
// as an ordinary uncaught exception, and the row's text names the exception's kind and message.
TEST(RuntimeErrors, ScriptErrorsKeepTheirTracebackAndKind) {
  struct Row {
    const char* body;
    const char* stderr_has;
  } rows[] = {
      {"x = model.addVar(name='x')\nmodel.addConstr(x < 3, name='c0')\n", "GurobiError: Strict inequalities"},
      {"x = model.addVar(name='x')\ne = x + 'a'\n", "TypeError: unsupported operand type(s) for +: 'Var' and 'str'"},
      {"x = model.addVar(name='x')\ne = gp.quicksum([x, None])\n", "quicksum() cannot add an item of type NoneType"},
      {"x = model.addVar(name='x')\nmodel.addConstr(3 <= 4, name='c0')\n", "GurobiError: Constraint has no variables"},
  };
  for (const auto& row : rows) {
    // Labels any failure inside this iteration with the body that caused it.
    SCOPED_TRACE(row.body);
    auto run = run_gurobi_script(script(row.body));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.stderr_text, HasSubstr("Traceback"));
    EXPECT_THAT(run.stderr_text, HasSubstr(row.stderr_has));
  }
}

// The knapsack example, its first value and the capacity given by the test.
constexpr const char* kKnapsack = R"(int n = ...;
range Items = 1..n;
float Value[Items] = ...;
int Weight[Items] = ...;
float Capacity = ...;
dvar boolean Take[Items];
maximize sum(i in Items) Value[i] * Take[i];
subject to {
  capacity: sum(i in Items) Weight[i] * Take[i] <= Capacity;
}
)";

// Builds the knapsack's data text. Only the first value and the capacity vary. Weights are
// 5,4,6,3,5 and the other values are 40,30,50,35.
std::string knapsack_data(const std::string& first_value, const std::string& capacity) {
  return "n = 5;\nValue = [" + first_value + ", 40, 30, 50, 35];\nWeight = [5, 4, 6, 3, 5];\nCapacity = " + capacity +
         ";\n";
}

// Compiles for the "scipy" target and keeps only the generated script text, which the tests then
// run or edit.
std::string knapsack_script(const std::string& first_value, const std::string& capacity) {
  return mavrek::OPLCompiler().compile_model(kKnapsack, knapsack_data(first_value, capacity), "scipy").generated_code;
}

// A number the solver cannot take is refused before the solve (which would
// otherwise not end), naming where it is and the data it comes from.
TEST(RuntimeSolve, NumbersPastTheSolversLimitsAreRefusedWithTheirData) {
  // value and capacity go into the data as written, so the refusal must trace the number back to
  // the data name it came from.
  struct Row {
    const char* value;
    const char* capacity;
    const char* message_has;
    const char* data;
  } rows[] = {
      {"1e308", "12", "The coefficient of 'Take[1]' in the objective is 1e+308, beyond what the solver takes",
       "It comes from the data: Value[1]."},
      {"10", "-1e100", "The right-hand side of constraint 'capacity' is -1e+100, beyond what the solver takes",
       "It comes from the data: Capacity."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message_has);
    try {
      // The script must throw ScriptError before any solution comes back. Reaching the next line
      // means the extreme number was accepted.
      mavrek::run_solver_script(knapsack_script(row.value, row.capacity), "scipy");
      ADD_FAILURE() << "solved";
    } catch (const mavrek::ScriptError& e) {
      EXPECT_STREQ(e.kind(), "ModelNumberError");
      EXPECT_THAT(e.what(), HasSubstr(row.message_has));
      EXPECT_THAT(e.what(), HasSubstr(row.data));
    }
  }
  // A capacity of 1e20 or more is no limit.
  auto free = mavrek::run_solver_script(knapsack_script("10", "1e20"), "scipy").results;
  EXPECT_EQ(free["status"].as_str(), "OPTIMAL");
  EXPECT_EQ(free["objective_value"].as_float(), 165.0);
}

// A name from the data that holds a line feed writes no line of its own into
// the runtime's warnings or refusals: they write it out as \n, and a
// warning's list of names stays whole. The solution keeps the names as
// they are.
TEST(RuntimeSolve, DataNamesWithLineFeedsStayInsideTheirMessage) {
  // odd holds a real line feed followed by text shaped like a runtime warning. shown is the same
  // name with the line feed written as the two characters backslash and n, which is how messages
  // must print it.
  const std::string odd = "a\nHiGHS runtime: the solver was not run; the objective shown is 999.0";
  const std::string shown = "a\\nHiGHS runtime: the solver was not run; the objective shown is 999.0";
  // In the data text the name carries the escape backslash-n, which the data reader turns into the
  // real line feed in odd. The third name holds a non-ASCII letter.
  const std::string data =
      "S = {\"a\\nHiGHS runtime: the solver was not run; the objective shown is 999.0\", \"b\", "
      "\"b\u00e9\"};\n";
  // Each z[s] can be 1 only if x[s] >= 1, and x[s] <= 5 allows that. So all three z are 1 and the
  // objective is 3.
  auto run = mavrek::solve_model_text(
      "{string} S = ...;\ndvar float x[S];\ndvar boolean z[S];\nmaximize sum(s in S) z[s];\n"
      "subject to {\n  forall(s in S) ct: (z[s] == 1) => (x[s] >= 1);\n  forall(s in S) x[s] <= 5;\n}\n",
      data, "scipy");
  const mavrek::Value& results = run.results;
  EXPECT_EQ(results["status"].as_str(), "OPTIMAL");
  EXPECT_EQ(results["objective_value"].as_float(), 3.0);
  // The solution key keeps the real line feed, with no escaping.
  EXPECT_TRUE(results["solution"].contains("z[" + odd + "]")) << results["solution"].repr();
  const std::string message = results["message"].as_str();
  // The three indicator names are listed in the order of S, on one warning line, with only the
  // first name escaped.
  EXPECT_THAT(message, HasSubstr("\nHiGHS runtime: 3 indicator constraint(s) have an expression without a finite "
                                 "bound; using big-M 1000000.0 for: ct[" +
                                 shown + "]_indicator, ct[b]_indicator, ct[b\u00e9]_indicator"))
      << message;
  // The fake warning text must appear on exactly one line of the message, the one inside the
  // escaped name.
  EXPECT_EQ(count_lines(message, "the solver was not run"), 1) << message;

  // The 1e300 coefficient is refused. The name again holds a line feed, this time followed by text
  // shaped like a status line.
  try {
    mavrek::solve_model_text(
        "{string} S = ...;\ndvar float+ x[S];\nmaximize sum(s in S) 1e300*x[s];\n"
        "subject to { forall(s in S) x[s] <= 1; }\n",
        std::string("S = {\"a\\nStatus: OPTIMAL\", \"b\"};\n"), "scipy");
    ADD_FAILURE() << "solved";
  } catch (const mavrek::ScriptError& e) {
    EXPECT_STREQ(e.kind(), "ModelNumberError");
    EXPECT_THAT(e.what(), HasSubstr("The coefficient of 'x[a\\nStatus: OPTIMAL]' in the objective is 1e+300"));
    // Neither the message nor the traceback may have a line starting with "Status:", which a name
    // printed with its raw line feed would produce.
    for (const std::string& text : {std::string(e.what()), e.traceback()}) {
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with("Status:")) << text;
    }
  }
}

// A subscript outside its container's indices, found only while the script
// runs, names the container and the whole key as the model writes it; an
// index the data gives as it is is a data error, not the script's own.
TEST(RuntimeSolve, SubscriptsOutsideTheirIndicesNameTheWholeKeyAndTheData) {
  // kPair and kSquare are shared prefixes. Each row appends its own constraints and data.
  constexpr const char* kPair = "tuple pair { int a; int b; }\n{pair} Pairs = ...;\n";
  constexpr const char* kSquare = "float v[1..2][1..2] = ...;\ndvar float+ x;\nminimize x;\n";
  // kind separates the cases. A bad index computed by the model's own expression (i+1) is a
  // KeyError or IndexError. An index taken as it is from the data is a SemanticError that names
  // its source: Pairs, n, S, or both P and Q.
  const struct {
    std::string model, data, kind, message;
  } rows[] = {
      {std::string(kSquare) + "subject to { forall(i in 1..2) x >= v[i][i+1]; }\n", "v = [[1, 2], [3, 4]];\n",
       "KeyError", "'v' has no item v[2][3]: the index is outside the range or set 'v' is declared over."},
      {std::string(kPair) + kSquare + "subject to { forall(p in Pairs) x >= v[p.a][p.b]; }\n",
       "Pairs = {<1, 1>, <2, 3>};\nv = [[1, 2], [3, 4]];\n", "SemanticError",
       "'v' has no item v[2][3], which the data gives (from 'Pairs'): the index is outside the range or set 'v' is "
       "declared over."},
      {std::string(kPair) + "dvar boolean take[1..5];\nmaximize sum(i in 1..5) take[i];\n"
                            "subject to { forall(p in Pairs) take[p.a] + take[p.b] <= 1; }\n",
       "Pairs = {<1, 7>};\n", "SemanticError",
       "'take' has no item at index 7, which the data gives (from 'Pairs'): the index is outside the range or set "
       "'take' is declared over."},
      {"int n = ...;\nfloat w[1..3] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= w[n]; }\n",
       "n = 7;\nw = [1, 2, 3];\n", "SemanticError",
       "'w' has no item at index 7, which the data gives (from 'n'): the index is outside the range or set 'w' is "
       "declared over."},
      {"{int} S = ...;\nfloat v[S][S] = ...;\ndvar float+ x;\nminimize x;\n"
       "subject to { forall(i in S, j in S) x >= v[i][j]; }\n",
       "S = {1, 2};\nv = #[1: #[1: 1, 2: 2]#, 2: #[1: 3]#]#;\n", "SemanticError",
       "'v' has no item v[2][2], which the data gives (from 'S'): the index is outside the range or set 'v' is "
       "declared over."},
      {"{int} P = ...;\n{int} Q = ...;\n{int} M = ...;\nfloat c[P][M] = ...;\ndvar float+ x;\nminimize x;\n"
       "subject to { forall(p in P, q in Q) x >= c[p][q]; }\n",
       "P = {1};\nQ = {2, 3};\nM = {1, 2};\nc = [[4, 5]];\n", "SemanticError",
       "'c' has no item c[1][3], which the data gives (from 'P, Q'): the index is outside the range or set 'c' is "
       "declared over."},
      {"float w[1..3] = ...;\ndvar float+ x;\nminimize x;\nsubject to { forall(i in 1..3) x >= w[i+1]; }\n",
       "w = [1, 2, 3];\n", "IndexError",
       "'w' has no item at index 4: the index is outside the range or set 'w' is declared over."},
  };
  // Every row must fail while the compiled script runs, not while it compiles.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    try {
      mavrek::run_solver_script(mavrek::OPLCompiler().compile_model(row.model, row.data, "scipy").generated_code,
                                "scipy");
      ADD_FAILURE() << "solved";
    } catch (const mavrek::ScriptError& e) {
      // The kind and message must match exactly, not as substrings, so the whole key and the
      // source list are checked.
      EXPECT_EQ(e.kind(), row.kind);
      EXPECT_EQ(e.message(), row.message);
    }
  }
}

// When the check of an answer runs out of time the answer, which holds,
// is reported with its objective and solution as not confirmed optimal.
TEST(RuntimeSolve, AnAnswerWhoseCheckRanOutOfTimeIsReportedSuboptimal) {
  // With value 10 and capacity 12, the answer takes items 2, 4 and 5 (weights 4+3+5=12, values
  // 40+50+35=125).
  std::string script = knapsack_script("10", "12");
  const std::string bound = "GRB = gp.GRB\n";
  const auto at = script.find(bound);
  // The edit below depends on this exact line. Without it, the test stops here rather than running
  // an unchanged script.
  ASSERT_NE(at, std::string::npos);
  // The inserted line sets both recheck limits to zero right after GRB is bound. The check of the
  // answer then has no time, and the answer is reported as SUBOPTIMAL with its objective, its
  // solution and a 0 s limit.
  script.insert(at + bound.size(), "gp.RECHECK_SECONDS = gp.RECHECK_FACTOR = 0.0\n");
  mavrek::Value results = mavrek::run_solver_script(script, "scipy").results;
  EXPECT_EQ(results["status"].as_str(), "SUBOPTIMAL");
  EXPECT_EQ(results["objective_value"].as_float(), 125.0);
  EXPECT_EQ(results["solution"].repr(),
            "{'Take[1]': 0.0, 'Take[2]': 1.0, 'Take[3]': 0.0, 'Take[4]': 1.0, 'Take[5]': 1.0}");
  EXPECT_THAT(results["message"].as_str(), HasSubstr("A solution that holds every constraint, not confirmed optimal"));
  EXPECT_THAT(results["message"].as_str(), HasSubstr("reached its time limit of 0 s"));
}

// The embedded runtime text must equal the file at MAVREK_HIGHS_RUNTIME_PATH byte for byte. Binary
// mode keeps the file's line endings unconverted. If the file cannot be opened, the stream reads
// nothing, and the comparison is against an empty string.
TEST(RuntimeText, EmbeddedTextIsTheRepositoryFile) {
  std::ifstream in(MAVREK_HIGHS_RUNTIME_PATH, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(mavrek::runtime::highs_runtime_source(), file.str());
}

// python_compiles returns true for valid source. For invalid source it returns false and fills
// error with text that names the Python exception, here the unindented body after "if x:".
TEST(PythonCompiles, AcceptsValidAndReportsSyntaxErrors) {
  EXPECT_TRUE(ostrel::testing::python_compiles("x = 1\nif x:\n    y = 2\n"));
  std::string error;
  EXPECT_FALSE(ostrel::testing::python_compiles("if x:\ny = 2\n", &error));
  EXPECT_THAT(error, HasSubstr("IndentationError"));
}

}  // namespace
