// Prints the time the HiGHS runtime takes to build a transportation LP with
// 100,000 nonzeros: the script's model building (addVars, the objective's
// quicksum, addConstr), the runtime's matrix build in optimize, and
// HiGHS's own time. Each run is a new interpreter with the environment a
// solve gives its interpreter (runtime::solver_interpreter_environment;
// --plain: this process's environment as it is); the best of the runs is
// shown. With --compare, another copy of the runtime (for example an older
// one: git show REV:src/mavrek/runtime/python/highs_runtime.py > old.py) runs the
// same model in the same way, side by side.
//
//   runtime_bench [--runs N] [--compare FILE] [--plain] [sources sinks]
//                 (default 200 x 250: 50,000 variables, 450 rows)
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/runtime/interpreter_probe.h"
#include "mavrek/runtime/process.h"
#include "mavrek/runtime/runtime_source.h"

namespace {

constexpr const char* kModel = R"PY(
import json, sys, time
sys.path.insert(0, sys.argv[1])
import highs_runtime as gp
GRB = gp.GRB
S, T = int(sys.argv[2]), int(sys.argv[3])
supply = {i: 10.0 + (i * 7) % 13 for i in range(S)}
total = sum(supply.values())
demand = {j: total / T * 0.9 for j in range(T)}
cost = {(i, j): 1.0 + ((i * 31 + j * 17) % 97) / 10.0 for i in range(S) for j in range(T)}
t0 = time.perf_counter()
m = gp.Model('transport')
x = m.addVars(range(S), range(T), name='x')
m.setObjective(gp.quicksum(cost[i, j] * x[i, j] for i in range(S) for j in range(T)), GRB.MINIMIZE)
for i in range(S):
    m.addConstr(gp.quicksum(x[i, j] for j in range(T)) <= supply[i], name=f'supply_{i}')
for j in range(T):
    m.addConstr(gp.quicksum(x[i, j] for i in range(S)) >= demand[j], name=f'demand_{j}')
t1 = time.perf_counter()
m.optimize()
print(json.dumps({'model': t1 - t0, 'matrix': m.highs_timing['build'], 'solve': m.highs_timing['solve'],
                  'objective': m.ObjVal, 'variables': m.NumVars, 'rows': m.NumConstrs}))
)PY";

struct Figures {
  double model = INFINITY, matrix = INFINITY, total = INFINITY, solve = INFINITY;
  double objective = 0;
  long variables = 0, rows = 0;
};

// Runs the model once on the runtime in `dir`, keeping the best figures.
void measure_once(Figures& best, const std::string& python, const std::filesystem::path& dir,
                  const std::string& sources, const std::string& sinks,
                  const mavrek::runtime::ProcessOptions& options) {
  auto result = mavrek::runtime::run_process({python, "-s", "-B", "-c", kModel, dir.string(), sources, sinks}, options);
  if (result.exit_code != 0) throw std::runtime_error("the model failed:\n" + result.stderr_text);
  mavrek::Value f = mavrek::from_json_text(result.stdout_text);
  double model = f["model"].as_float(), matrix = f["matrix"].as_float();
  best.model = std::min(best.model, model);
  best.matrix = std::min(best.matrix, matrix);
  best.total = std::min(best.total, model + matrix);
  best.solve = std::min(best.solve, f["solve"].as_float());
  best.objective = f["objective"].as_float();
  best.variables = f["variables"].as_int();
  best.rows = f["rows"].as_int();
}

void print_row(const char* name, const Figures& f) {
  std::printf("%-28s %14.3f s %12.3f s %12.3f s %12.3f s %12.6g\n", name, f.model, f.matrix, f.total, f.solve,
              f.objective);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  int runs = 5;
  std::string compare;
  bool plain = false;
  std::vector<std::string> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--compare" && i + 1 < argc) {
      compare = argv[++i];
    } else if (arg == "--plain") {
      plain = true;
    } else {
      sizes.push_back(arg);
    }
  }
  std::string sources = sizes.size() == 2 ? sizes[0] : "200";
  std::string sinks = sizes.size() == 2 ? sizes[1] : "250";

  std::string pattern = (fs::temp_directory_path() / "ostrel_rtbench_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path dir = pattern;
  fs::create_directories(dir / "this");
  std::ofstream(dir / "this" / "highs_runtime.py") << mavrek::runtime::highs_runtime_source();
  int rc = 0;
  try {
    if (!compare.empty()) {
      fs::create_directories(dir / "other");
      fs::copy_file(compare, dir / "other" / "highs_runtime.py");
    }
    std::string python = mavrek::runtime::find_interpreter("scipy");
    // The two runtimes take turns, so that a change in the machine's load
    // reaches both alike.
    mavrek::runtime::ProcessOptions options;
    if (!plain) options.env = mavrek::runtime::solver_interpreter_environment();
    Figures mine, other;
    for (int k = 0; k < runs; ++k) {
      measure_once(mine, python, dir / "this", sources, sinks, options);
      if (!compare.empty()) measure_once(other, python, dir / "other", sources, sinks, options);
    }
    long nonzeros = 2 * std::stol(sources) * std::stol(sinks);
    std::printf("model: %s x %s, %ld variables, %ld rows, %ld nonzeros; best of %d runs, each a new interpreter%s\n",
                sources.c_str(), sinks.c_str(), mine.variables, mine.rows, nonzeros, runs,
                plain ? " (this environment as it is)" : " (a solve's interpreter environment)");
    std::printf("%-28s %16s %14s %14s %14s %12s\n", "runtime", "model building", "matrix build", "build total",
                "HiGHS solve", "objective");
    print_row("this build", mine);
    if (!compare.empty()) {
      print_row(fs::path(compare).filename().c_str(), other);
      std::printf("build total: this build is %.1fx as fast (model building %.1fx, matrix build %.1fx)\n",
                  other.total / mine.total, other.model / mine.model, other.matrix / mine.matrix);
      if (std::fabs(other.objective - mine.objective) > 1e-6 * std::max(1.0, std::fabs(mine.objective))) {
        std::printf("OBJECTIVES DISAGREE\n");
        rc = 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  fs::remove_all(dir);
  return rc;
}
