// Helpers shared by the generator tests: ASTs from JSON text, a generator
// whose lines can be read back, the script's sections, and models generated
// and solved on the HiGHS runtime.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/gurobi_code_generator.h"
#include "support/script_runner.h"

namespace milp_emitter::testing {

// A value from JSON text (maps keep their key order).
inline Value J(std::string_view json_text) { return mavrek::from_json_text(json_text); }

// A root node: {"declarations": decls, "objective": objective,
// "constraints": constraints}, each given as JSON text.
inline Value model_ast(std::string_view declarations, std::string_view objective, std::string_view constraints = "[]") {
  return Value::map({{"declarations", J(declarations)}, {"objective", J(objective)}, {"constraints", J(constraints)}});
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The lines a call writes: runs `fn` and returns the lines it appended.
template <class Fn>
std::vector<std::string> lines_written(GurobiCodeGenerator& gen, Fn&& fn) {
  const std::size_t before = gen.gurobi_code_lines.size();
  fn();
  return {gen.gurobi_code_lines.begin() + static_cast<std::ptrdiff_t>(before), gen.gurobi_code_lines.end()};
}

// The script's lines between "model = gp.Model('OPLModel')" (exclusive) and
// "model.optimize()" (exclusive): declarations, objective and constraints.
inline std::vector<std::string> model_body(const std::string& script) {
  const auto lines = split_lines(script);
  std::vector<std::string> body;
  bool in = false;
  for (const auto& line : lines) {
    if (line == "model.optimize()") break;
    if (in) body.push_back(line);
    if (line == "model = gp.Model('OPLModel')") in = true;
  }
  return body;
}

// ---------------------------------------------------------------------------
// Models solved on the HiGHS runtime. Running a script and checking its
// optimum is the strongest test the generator has: a lost constraint, a
// wrong sign or a big-M that cuts off the optimum all show.
//
//   EXPECT_TRUE(opl_solves_to(mod, dat, 12.0)) << what;
//   EXPECT_TRUE(opl_solves_to(mod, "", Outcome("INFEASIBLE")));
//   const SolvedModel s = solve_ast(ast, data, /*report_variables=*/true);
//   ASSERT_TRUE(solves_to(s, 0.0));  // then check s.results, s.variables
// ---------------------------------------------------------------------------

// A model's script and what it did on the HiGHS runtime.
struct SolvedModel {
  std::string script;  // as the generator wrote it
  ostrel::testing::ScriptRun run;
  nlohmann::ordered_json results;  // the script's results (null when it stopped early)
  // With report_variables: every variable of the model, in its order, as
  // "name:type:lb:ub" (bounds as Python's format "g" writes them).
  std::vector<std::string> variables;
};

// Writes the script of `gen` and runs it.
inline SolvedModel run_model(GurobiCodeGenerator& gen, bool report_variables = false) {
  SolvedModel out;
  out.script = gen.generate_code();
  std::string script = out.script;
  const std::string last = "results_container['gurobi_output'] = results";
  const std::size_t at = script.rfind(last);
  if (report_variables && at != std::string::npos) {
    script.insert(at, "results['vars'] = [f'{v.VarName}:{v.VType}:{v.LB:g}:{v.UB:g}' for v in model.getVars()]\n");
  }
  out.run = ostrel::testing::run_gurobi_script(script);
  out.results = out.run.results();
  if (report_variables && out.results.is_object()) {
    for (const auto& v : out.results.value("vars", nlohmann::ordered_json::array())) out.variables.push_back(v);
  }
  return out;
}

// Generates the model `ast` with `data` and runs its script.
inline SolvedModel solve_ast(const Value& ast, const Value& data = Value(), bool report_variables = false) {
  GurobiCodeGenerator gen(ast, data);
  return run_model(gen, report_variables);
}

// Parses OPL text `mod` (and .dat text `dat` when not empty) with the front
// end, generates the model and runs its script. Front end and generator
// errors propagate.
inline SolvedModel solve_opl(std::string_view mod, std::string_view dat = {}, bool report_variables = false) {
  const Value ast = mavrek::OPLParser().parse(mod);
  const Value data = dat.empty() ? Value::map() : mavrek::OPLDataParser().parse(dat);
  return solve_ast(ast, data, report_variables);
}

// How a model should end: OPTIMAL at `objective`, or another status (whose
// objective is not checked).
struct Outcome {
  Outcome(double optimum, double tol = 1e-6) : objective(optimum), tolerance(tol) {}
  Outcome(std::string solve_status, double optimum = 0.0, double tol = 1e-6)
      : status(std::move(solve_status)), objective(optimum), tolerance(tol) {}
  Outcome(const char* solve_status, double optimum = 0.0, double tol = 1e-6)
      : Outcome(std::string(solve_status), optimum, tol) {}
  std::string status = "OPTIMAL";
  double objective;
  double tolerance;  // absolute
};

// The script ran to its end and reported `expected`. The failure message
// holds the runtime's output and the script.
inline ::testing::AssertionResult solves_to(const SolvedModel& s, const Outcome& expected) {
  if (s.run.exit_code != 0) {
    return ::testing::AssertionFailure() << "the script failed (exit " << s.run.exit_code << ")\n"
                                         << s.run.stderr_text << "\n"
                                         << s.script;
  }
  const std::string status = s.results.is_object() ? s.results.value("status", std::string()) : std::string();
  if (status != expected.status) {
    return ::testing::AssertionFailure() << "status " << status << ", expected " << expected.status << "\n"
                                         << s.run.stdout_text << "\n"
                                         << s.script;
  }
  if (expected.status != "OPTIMAL") return ::testing::AssertionSuccess();
  const auto objective = s.results.find("objective_value");
  if (objective == s.results.end() || !objective->is_number()) {
    return ::testing::AssertionFailure() << "no objective value in " << s.results.dump() << "\n" << s.script;
  }
  const double got = objective->get<double>();
  if (!(std::fabs(got - expected.objective) <= expected.tolerance)) {
    return ::testing::AssertionFailure() << "objective " << got << ", expected " << expected.objective << " (within "
                                         << expected.tolerance << ")\n"
                                         << s.script;
  }
  return ::testing::AssertionSuccess();
}

// solves_to for OPL text (and .dat text when not empty); a front end or
// generator error fails with its display text.
inline ::testing::AssertionResult opl_solves_to(std::string_view mod, std::string_view dat, const Outcome& expected) {
  try {
    return solves_to(solve_opl(mod, dat), expected);
  } catch (const mavrek::Exception& e) {
    return ::testing::AssertionFailure() << e.display();
  }
}

}  // namespace milp_emitter::testing
