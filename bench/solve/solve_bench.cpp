// Whole-process time from model text to optimum, side by side, for
// transportation models (n plants x n markets, LP) and an uncapacitated
// facility location model (20 facilities x 60 customers, MIP):
//
//   ours       mavrek_solve MODEL.mod DATA.dat --solver scipy
//   raw SciPy  Python building the sparse matrix by hand with numpy and
//              calling scipy.optimize.milp (the floor for a SciPy runtime)
//   raw, same allocator
//              the same, with the interpreter settings a solve gives its
//              interpreter (the C library's allocator with transparent huge
//              pages, buffered output): the floor under equal conditions
//   PuLP+CBC   the same instance in PuLP, solved by CBC (when installed:
//              python3-pulp, coinor-cbc)
//   glpsol     the same instance in MathProg, solved by GLPK's glpsol (when
//              installed: glpk-utils)
//
// Each tool runs once untimed, then `runs` times; the best time is shown.
// The objectives must agree; the ratios are ours / the other tool.
//
//   solve_bench [--runs N] [--mavrek-solve PATH] [--keep DIR]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/runtime/interpreter_probe.h"
#include "mavrek/runtime/process.h"
#include "common/instances.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::bench;

// OPL text, as a modeller writes it; transportation is the example model
// (examples/transportation.mod).
constexpr const char* kOplFacility = R"(// Uncapacitated facility location.
{string} Fac = ...;
{string} Cust = ...;
float openCost[Fac] = ...;
float serve[Fac][Cust] = ...;

dvar boolean open[Fac];
dvar float+ assign[Fac][Cust];

minimize sum(f in Fac) openCost[f] * open[f] + sum(f in Fac, c in Cust) serve[f][c] * assign[f][c];

subject to {
  forall(c in Cust) each: sum(f in Fac) assign[f][c] == 1;
  forall(f in Fac, c in Cust) link: assign[f][c] <= open[f];
}
)";

// MathProg model and data for glpsol; the objective is printed after the solve.
std::string mathprog(const Instance& inst) {
  std::ostringstream m;
  // For transport, supply caps what each plant ships (<=) and demand is a floor for each market
  // (>=). Any kind other than "transport" gets the facility-location model.
  if (inst.kind == "transport") {
    m << "set P; set M;\nparam supply{P}; param demand{M}; param cost{P, M};\nvar x{P, M} >= 0;\n"
         "minimize obj: sum{p in P, m in M} cost[p, m] * x[p, m];\n"
         "s.t. sup{p in P}: sum{m in M} x[p, m] <= supply[p];\n"
         "s.t. dem{m in M}: sum{p in P} x[p, m] >= demand[m];\n";
  } else {
    // Each market is served exactly once in total, and x[p, m] <= open[p] stops a closed plant
    // from serving. Because open is binary, glpsol solves this one as a MIP.
    m << "set P; set M;\nparam fixed{P}; param cost{P, M};\nvar open{P} binary; var x{P, M} >= 0;\n"
         "minimize obj: sum{p in P} fixed[p] * open[p] + sum{p in P, m in M} cost[p, m] * x[p, m];\n"
         "s.t. each{m in M}: sum{p in P} x[p, m] = 1;\n"
         "s.t. link{p in P, m in M}: x[p, m] <= open[p];\n";
  }
  // The printf runs after solve and writes the line that objective_line looks for. %.17g prints
  // enough digits for the double to round-trip, so print precision does not limit the comparison
  // with the other tools.
  m << "solve;\nprintf \"OBJECTIVE %.17g\\n\", obj;\n\ndata;\nset P :=";
  for (int i = 0; i < inst.rows; ++i) m << ' ' << label('P', i);
  m << ";\nset M :=";
  for (int j = 0; j < inst.cols; ++j) m << ' ' << label('M', j);
  // The first vector is the plants' supply for transport and their opening cost for facility
  // location. Only transport also writes the second vector, as demand.
  m << ";\nparam " << (inst.kind == "transport" ? "supply" : "fixed") << " :=";
  for (int i = 0; i < inst.rows; ++i) m << ' ' << label('P', i) << ' ' << num(inst.first[i]);
  if (inst.kind == "transport") {
    m << ";\nparam demand :=";
    for (int j = 0; j < inst.cols; ++j) m << ' ' << label('M', j) << ' ' << num(inst.second[j]);
  }
  // The cost table uses MathProg's tabbing form: a header of market labels after "param cost :",
  // then one line per plant, with its label first and one number per market.
  m << ";\nparam cost :";
  for (int j = 0; j < inst.cols; ++j) m << ' ' << label('M', j);
  m << " :=";
  for (int i = 0; i < inst.rows; ++i) {
    m << '\n' << label('P', i);
    for (int j = 0; j < inst.cols; ++j) m << ' ' << num(inst.cost[i][j]);
  }
  m << ";\nend;\n";
  return m.str();
}

// The numbers as JSON, for the two Python programs.
std::string json_data(const Instance& inst) {
  std::ostringstream j;
  // Writes a vector as a JSON array, formatting each number with num, the same formatter mathprog
  // uses.
  auto list = [&](const std::vector<double>& values) {
    j << '[';
    for (size_t k = 0; k < values.size(); ++k) j << (k ? ", " : "") << num(values[k]);
    j << ']';
  };
  // These keys are the ones kRawScipy and kPulp read. first and second are the per-plant and
  // per-market vectors, and cost is rows lists of cols numbers.
  j << "{\"kind\": \"" << inst.kind << "\", \"first\": ";
  list(inst.first);
  j << ", \"second\": ";
  list(inst.second);
  j << ", \"cost\": [";
  for (int i = 0; i < inst.rows; ++i) {
    j << (i ? ", " : "");
    list(inst.cost[i]);
  }
  j << "]}\n";
  return j.str();
}

// The floor: the matrix built by hand with numpy, solved by milp.
constexpr const char* kRawScipy = R"PY(
import json, sys
import numpy as np
from scipy import sparse
from scipy.optimize import Bounds, LinearConstraint, milp
with open(sys.argv[1]) as f:
    d = json.load(f)
cost = np.array(d["cost"], dtype=float)
n, m = cost.shape
k = np.arange(n * m)
if d["kind"] == "transport":
    a = sparse.csr_array((np.ones(2 * n * m), (np.concatenate([k // m, n + k % m]), np.concatenate([k, k]))),
                         shape=(n + m, n * m))
    low = np.concatenate([np.full(n, -np.inf), d["second"]])
    high = np.concatenate([d["first"], np.full(m, np.inf)])
    res = milp(cost.ravel(), constraints=LinearConstraint(a, low, high), bounds=Bounds(0, np.inf))
else:
    # open[p] are columns 0..n-1, x[p, c] is column n + p*m + c.
    rows = np.concatenate([k % m, m + k, m + k])
    cols = np.concatenate([n + k, n + k, k // m])
    vals = np.concatenate([np.ones(n * m), np.ones(n * m), -np.ones(n * m)])
    a = sparse.csr_array((vals, (rows, cols)), shape=(m + n * m, n + n * m))
    low = np.concatenate([np.ones(m), np.full(n * m, -np.inf)])
    high = np.concatenate([np.ones(m), np.zeros(n * m)])
    res = milp(np.concatenate([d["first"], cost.ravel()]), constraints=LinearConstraint(a, low, high),
               integrality=np.concatenate([np.ones(n), np.zeros(n * m)]),
               bounds=Bounds(0, np.concatenate([np.ones(n), np.full(n * m, np.inf)])))
print("OBJECTIVE", repr(float(res.fun)))
)PY";

// Builds the same two models with explicit Python loops. It prints its objective in the same
// "OBJECTIVE value" form as the raw SciPy script, so objective_line reads both.
constexpr const char* kPulp = R"PY(
import json, sys
import pulp
with open(sys.argv[1]) as f:
    d = json.load(f)
cost = d["cost"]
n, m = len(cost), len(cost[0])
prob = pulp.LpProblem("bench", pulp.LpMinimize)
x = [[pulp.LpVariable(f"x_{i}_{j}", lowBound=0) for j in range(m)] for i in range(n)]
if d["kind"] == "transport":
    prob += pulp.lpSum(cost[i][j] * x[i][j] for i in range(n) for j in range(m))
    for i in range(n):
        prob += pulp.lpSum(x[i][j] for j in range(m)) <= d["first"][i]
    for j in range(m):
        prob += pulp.lpSum(x[i][j] for i in range(n)) >= d["second"][j]
else:
    y = [pulp.LpVariable(f"open_{i}", cat="Binary") for i in range(n)]
    prob += (pulp.lpSum(d["first"][i] * y[i] for i in range(n))
             + pulp.lpSum(cost[i][j] * x[i][j] for i in range(n) for j in range(m)))
    for j in range(m):
        prob += pulp.lpSum(x[i][j] for i in range(n)) == 1
    for i in range(n):
        for j in range(m):
            prob += x[i][j] <= y[i]
# CBC as installed on the system (Debian's PuLP ships no CBC of its own).
solver = pulp.COIN_CMD(msg=0)
prob.solve(solver if solver.available() else pulp.PULP_CBC_CMD(msg=0))
print("OBJECTIVE", repr(pulp.value(prob.objective)))
)PY";

// ---- running ---------------------------------------------------------------

struct Timed {
  // The best timed run in seconds, or 0 when the tool failed.
  double seconds = 0;
  // Empty when the tool failed. A default Timed, used for a tool that is not installed, has
  // neither an objective nor an error.
  std::optional<double> objective;
  // Why the run failed. Empty on success and for a tool that never ran.
  std::string error;
};

using Command = std::function<std::vector<std::string>(const fs::path& dir)>;
using Reader = std::function<std::optional<double>(const std::string& stdout_text)>;

// Uses the last "OBJECTIVE " in the output and lets strtod parse what follows the ten-character
// prefix, so "OBJECTIVE 123.5\n" gives 123.5. If no number follows, the result is 0 rather than
// nullopt.
std::optional<double> objective_line(const std::string& text) {
  auto at = text.rfind("OBJECTIVE ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(text.c_str() + at + 10, nullptr);
}

// Reads objective_value from mavrek_solve's JSON result. A parse error, a missing key or a failing
// conversion all give nullopt, which best_of treats as a failed run.
std::optional<double> objective_json(const std::string& text) {
  try {
    mavrek::Value results = mavrek::from_json_text(text);
    if (const mavrek::Value* value = results.find("objective_value")) return value->as_float();
  } catch (...) {}
  return std::nullopt;
}

// Runs argv runs+1 times, with k = 0 as a warm-up. Only the later runs count towards the minimum,
// and the objective kept is the last run's. The first failing run (a throw, a non-zero exit or an
// unreadable objective) ends the loop and returns seconds 0 with the error, discarding any earlier
// successes.
Timed best_of(int runs, const std::vector<std::string>& argv, const Reader& read,
              const mavrek::runtime::ProcessOptions& options = {}) {
  Timed best;
  best.seconds = INFINITY;
  for (int k = 0; k <= runs; ++k) {  // the first run is not timed
    auto start = std::chrono::steady_clock::now();
    mavrek::runtime::ProcessResult result;
    try {
      result = mavrek::runtime::run_process(argv, options);
    } catch (const std::exception& e) {
      return {0, std::nullopt, e.what()};
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto objective = read(result.stdout_text);
    if (result.exit_code != 0 || !objective) {
      // Prefers stderr and falls back to stdout, keeping only the tail: a 1000-character message
      // becomes "..." plus its last 300 characters.
      std::string why = result.stderr_text.empty() ? result.stdout_text : result.stderr_text;
      if (why.size() > 300) why = "..." + why.substr(why.size() - 300);
      return {0, std::nullopt, "failed: " + why};
    }
    if (k > 0 && seconds < best.seconds) best.seconds = seconds;
    best.objective = objective;
  }
  return best;
}

// Looks for an executable named program in each PATH entry, treating an empty entry as the current
// directory. With PATH unset, nothing is found.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((fs::path(dir.empty() ? "." : dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Tests for a module by importing it in a child interpreter: exit 0 means importable. A process
// that cannot be started counts as the module being absent.
bool python_has(const std::string& python, const char* module) {
  try {
    return mavrek::runtime::run_process({python, "-c", std::string("import ") + module}).exit_code == 0;
  } catch (...) {
    return false;
  }
}

// "-" marks a tool that is not installed and "error" a failed one. Otherwise the cell shows the
// best time with two decimals.
std::string cell(const Timed& t, bool present) {
  char out[32];
  if (!present) return "-";
  if (!t.error.empty()) return "error";
  std::snprintf(out, sizeof out, "%.2f s", t.seconds);
  return out;
}

// Ours over the other tool's time, so 0.50 s over 0.25 s prints 2.00x. It prints "-" when either
// run failed or the divisor is not positive, which avoids dividing by zero.
std::string ratio(const Timed& ours, const Timed& other, bool present) {
  char out[32];
  if (!present || !ours.error.empty() || !other.error.empty() || other.seconds <= 0) return "-";
  std::snprintf(out, sizeof out, "%.2fx", ours.seconds / other.seconds);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string mavrek_solve = OSTREL_MAVREK_SOLVE;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      // There is always at least one timed run: a non-numeric value makes atoi return 0, which is
      // raised to 1.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--mavrek-solve" && i + 1 < argc) {
      mavrek_solve = argv[++i];
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      // Any other argument, or an option missing its value, is a usage error with exit status 2.
      std::fprintf(stderr, "usage: solve_bench [--runs N] [--mavrek-solve PATH] [--keep DIR]\n");
      return 2;
    }
  }
  std::string python;
  try {
    // The interpreter found here runs both raw SciPy rows. If none is found, the bench stops with
    // exit status 1.
    python = mavrek::runtime::find_interpreter("scipy");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // PuLP runs under the system python3, not the SciPy interpreter. Besides the module, it needs a
  // cbc binary on PATH.
  bool have_pulp = python_has("/usr/bin/python3", "pulp") && on_path("cbc");
  bool have_glpsol = on_path("glpsol");

  fs::path dir;
  // Without --keep, a fresh temporary directory is created and removed at the end. With --keep,
  // the given directory is created if needed and reused, files of the same names are overwritten,
  // and the files stay afterwards.
  if (keep.empty()) {
    std::string pattern = (fs::temp_directory_path() / "ostrel_solvebench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    dir = pattern;
  } else {
    dir = keep;
    fs::create_directories(dir);
  }
  std::ofstream(dir / "raw_scipy.py") << kRawScipy;
  std::ofstream(dir / "pulp_cbc.py") << kPulp;

  std::printf("Whole process, model text to optimum; best of %d runs after one untimed run.\n", runs);
  std::printf("ours: %s --solver scipy; raw SciPy and PuLP: %s\n\n", mavrek_solve.c_str(), python.c_str());
  mavrek::runtime::ProcessOptions same_allocator;
  // Gives the raw script the environment a solve gives its interpreter, so that raw(same) and
  // ours/same compare under equal conditions.
  same_allocator.env = mavrek::runtime::solver_interpreter_environment();
  std::printf("%-22s %9s %10s %9s %9s %9s %9s %10s %9s %10s  %s\n", "instance", "ours", "raw SciPy", "PuLP+CBC",
              "glpsol", "ours/raw", "raw(same)", "ours/same", "ours/PuLP", "ours/glpk", "objective");
  bool all_agree = true;
  // Three transport sizes and one facility instance. Each instance's kind selects both its OPL
  // model and its MathProg branch.
  std::vector<Instance> instances{transport(30), transport(100), transport(300), facility(20, 60)};
  for (const Instance& inst : instances) {
    // The file stem combines the kind with the size; an instance of kind transport with 30 rows
    // and 30 cols gives transport30x30.
    std::string stem = inst.kind + std::to_string(inst.rows) + "x" + std::to_string(inst.cols);
    fs::path mod = dir / (stem + ".mod"), dat = dir / (stem + ".dat"), json = dir / (stem + ".json"),
             glpk = dir / (stem + ".mathprog");
    if (inst.kind == "transport") {
      // overwrite_existing lets a --keep directory from an earlier run be reused without copy_file
      // failing.
      fs::copy_file(fs::path(OSTREL_EXAMPLES_DIR) / "transportation.mod", mod, fs::copy_options::overwrite_existing);
    } else {
      std::ofstream(mod) << kOplFacility;
    }
    std::ofstream(dat) << opl_data(inst);
    std::ofstream(json) << json_data(inst);
    std::ofstream(glpk) << mathprog(inst);

    Timed ours = best_of(runs, {mavrek_solve, mod.string(), dat.string(), "--solver", "scipy"}, objective_json);
    // -s skips the user site directory and -B stops Python writing bytecode files. The same argv
    // serves both raw rows.
    const std::vector<std::string> raw_argv{python, "-s", "-B", (dir / "raw_scipy.py").string(), json.string()};
    Timed raw = best_of(runs, raw_argv, objective_line);
    Timed raw_same = best_of(runs, raw_argv, objective_line, same_allocator);
    Timed pulp, glpsol;
    if (have_pulp)
      pulp = best_of(runs, {"/usr/bin/python3", "-B", (dir / "pulp_cbc.py").string(), json.string()}, objective_line);
    if (have_glpsol) glpsol = best_of(runs, {"glpsol", "--math", glpk.string()}, objective_line);

    std::string objective = "-";
    std::string agreement;
    std::vector<const Timed*> solved;
    // Only tools that produced an objective join the check. The first of them (ours, when it
    // succeeded) is the reference. Any other that is off by more than 1e-6 relative marks the row;
    // the tolerance is absolute when the reference is below 1 in size, so a reference of 1000
    // allows 0.001.
    for (const Timed* t : {&ours, &raw, &raw_same, &pulp, &glpsol}) {
      if (t->objective) solved.push_back(t);
    }
    if (!solved.empty()) {
      double ref = *solved.front()->objective;
      objective = num(ref);
      for (const Timed* t : solved) {
        if (std::fabs(*t->objective - ref) > 1e-6 * std::max(1.0, std::fabs(ref))) agreement = "  OBJECTIVES DISAGREE";
      }
    }
    if (!agreement.empty()) all_agree = false;
    // The column order differs from the tool order: raw(same) is printed after ours/raw, next to
    // ours/same.
    std::printf("%-22s %9s %10s %9s %9s %9s %9s %10s %9s %10s  %s%s\n", inst.name.c_str(), cell(ours, true).c_str(),
                cell(raw, true).c_str(), cell(pulp, have_pulp).c_str(), cell(glpsol, have_glpsol).c_str(),
                ratio(ours, raw, true).c_str(), cell(raw_same, true).c_str(), ratio(ours, raw_same, true).c_str(),
                ratio(ours, pulp, have_pulp).c_str(), ratio(ours, glpsol, have_glpsol).c_str(), objective.c_str(),
                agreement.c_str());
    // Errors are printed on indented lines under the row, so the table's columns stay aligned.
    for (const Timed* t : {&ours, &raw, &raw_same, &pulp, &glpsol}) {
      if (!t->error.empty()) std::printf("    %s\n", t->error.c_str());
    }
    std::fflush(stdout);
  }
  if (!have_pulp) std::printf("\nPuLP+CBC skipped: install python3-pulp and coinor-cbc to compare.\n");
  if (!have_glpsol) std::printf("glpsol skipped: install glpk-utils to compare.\n");
  if (keep.empty()) fs::remove_all(dir);
  // Only disagreeing objectives make the exit status 1. A failed tool shows "error" in its cell
  // but leaves the exit status at 0.
  return all_agree ? 0 : 1;
}
