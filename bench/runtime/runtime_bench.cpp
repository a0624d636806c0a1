// Prints the time the HiGHS runtime takes to build the constraint matrix of
// a model with 100,000 nonzeros (goal: well under 2 s) and HiGHS's own time.
//
//   runtime_bench [sources sinks]     (default 200 x 250: 50,000 variables,
//                                      450 rows, 100,000 nonzeros)
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "mavrek/runtime/interpreter_probe.h"
#include "mavrek/runtime/process.h"
#include "mavrek/runtime/runtime_source.h"

namespace {

constexpr const char* kModel = R"PY(
import sys, time
sys.path.insert(0, sys.argv[1])
import highs_runtime as gp
GRB = gp.GRB
S, T = int(sys.argv[2]), int(sys.argv[3])
t0 = time.perf_counter()
m = gp.Model('transport')
x = m.addVars(range(S), range(T), name='x')
supply = {i: 10.0 + (i * 7) % 13 for i in range(S)}
total = sum(supply.values())
demand = {j: total / T * 0.9 for j in range(T)}
cost = {(i, j): 1.0 + ((i * 31 + j * 17) % 97) / 10.0 for i in range(S) for j in range(T)}
m.setObjective(gp.quicksum(cost[i, j] * x[i, j] for i in range(S) for j in range(T)), GRB.MINIMIZE)
for i in range(S):
    m.addConstr(gp.quicksum(x[i, j] for j in range(T)) <= supply[i], name=f'supply_{i}')
for j in range(T):
    m.addConstr(gp.quicksum(x[i, j] for i in range(S)) >= demand[j], name=f'demand_{j}')
t1 = time.perf_counter()
m.optimize()
nonzeros = 2 * S * T
print(f'model: {S} x {T}, {m.NumVars} variables, {m.NumConstrs} rows, {nonzeros} nonzeros')
print(f'status {m.status}, objective {m.ObjVal:.6g}, simplex iterations {m.IterCount:g}')
print(f'python model building (addVars/addConstr):  {t1 - t0:8.3f} s')
print(f'runtime matrix build (sparse arrays):       {m.highs_timing["build"]:8.3f} s   (goal: well under 2 s)')
print(f'HiGHS solve:                                {m.highs_timing["solve"]:8.3f} s')
)PY";

}  // namespace

int main(int argc, char** argv) {
  std::string sources = argc > 2 ? argv[1] : "200";
  std::string sinks = argc > 2 ? argv[2] : "250";
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "ostrel_rtbench_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path dir = pattern;
  std::ofstream(dir / "highs_runtime.py") << mavrek::runtime::highs_runtime_source();
  int rc = 0;
  try {
    std::string python = mavrek::runtime::find_interpreter("scipy");
    auto result = mavrek::runtime::run_process({python, "-s", "-B", "-c", kModel, dir.string(), sources, sinks});
    std::fputs(result.stdout_text.c_str(), stdout);
    std::fputs(result.stderr_text.c_str(), stderr);
    rc = result.exit_code == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  fs::remove_all(dir);
  return rc;
}
