#pragma once
// Test support: run a generated gurobipy script on the HiGHS runtime.
//
// The script runs in a Python 3 interpreter that has SciPy (found by the
// runtime's interpreter probe), with the test-only `gurobipy` shim first on
// its path, so `import gurobipy as gp` / `from gurobipy import GRB` bind the
// HiGHS runtime. It is executed in ONE namespace (as the solve does, so the
// script's generator expressions see its globals) with `results_container`
// provided as an empty dict.
//
// Running a generated script and checking its optimum is the strongest test
// a generator has: text comparisons cannot see a wrong model.
//
//   auto run = ostrel::testing::run_gurobi_script(script);
//   ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
//   auto r = run.results();                 // nlohmann::ordered_json
//   EXPECT_EQ(r["status"], "OPTIMAL");
//   EXPECT_NEAR(r["objective_value"].get<double>(), 34.0, 1e-6);
//   EXPECT_EQ(run.stdout_text, "Optimal solution found:\n...");
#include <nlohmann/json.hpp>

#include <string>

#include "mavrek/base/value.h"

namespace ostrel::testing {

struct ScriptRun {
  int exit_code = -1;        // 0 when the script ran to its end
  std::string stdout_text;   // the script's own prints
  std::string stderr_text;   // tracebacks and runtime warnings
  bool has_results = false;  // the script stored results_container['gurobi_output']
  // json.dumps of results_container['gurobi_output'] ("null" when absent).
  // Tuples become lists, non-text keys their str(), inf/nan the texts
  // "inf", "-inf", "nan".
  std::string results_json = "null";

  // results_json parsed, keys in the script's order.
  nlohmann::ordered_json results() const;
  // results_json read into the value model (from_json_text).
  mavrek::Value results_value() const;
};

// Runs `script` (a whole gurobipy script text) on the HiGHS runtime.
// Throws mavrek::RuntimeError when no interpreter with SciPy exists.
ScriptRun run_gurobi_script(const std::string& script);

// True when Python's compile() accepts `script`; otherwise false, with the
// SyntaxError's text in *error when given.
bool python_compiles(const std::string& script, std::string* error = nullptr);

// The folder that holds the test-only gurobipy module.
std::string gurobipy_shim_dir();

}  // namespace ostrel::testing
