// For a transportation model of growing size (n plants x n markets), prints
// the time to compile it (front end + generator + binding to the HiGHS
// runtime), the time its script takes in Python to build the model on the
// runtime, the runtime's matrix build and HiGHS's solve.
//
//   core_bench [n ...]        (default: 10 30 100 300)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/core/opl_compiler.h"

namespace {

// An LP with n*n shipment variables, n supply rows and n demand rows.
const char* kModel = R"(int n = ...;
range Plants = 1..n;
range Markets = 1..n;
float Supply[Plants] = ...;
float Demand[Markets] = ...;
float Cost[Plants][Markets] = ...;

dvar float+ Ship[Plants][Markets];

minimize sum(p in Plants, m in Markets) Cost[p][m] * Ship[p][m];

subject to {
  forall(p in Plants)
    supply: sum(m in Markets) Ship[p][m] <= Supply[p];
  forall(m in Markets)
    demand: sum(p in Plants) Ship[p][m] >= Demand[m];
}
)";

// Supplies are 10 to 22 and every demand is 8, so total demand 8n stays under total supply (at
// least 10n) and the LP is feasible. Costs are whole numbers 1 to 97.
std::string data_for(int n) {
  std::ostringstream d;
  d << "n = " << n << ";\nSupply = [";
  for (int i = 0; i < n; ++i) d << (i ? ", " : "") << 10 + (i * 7) % 13;
  d << "];\nDemand = [";
  for (int j = 0; j < n; ++j) d << (j ? ", " : "") << 8;
  d << "];\nCost = [";
  for (int i = 0; i < n; ++i) {
    d << (i ? ",\n  [" : "[");
    for (int j = 0; j < n; ++j) d << (j ? ", " : "") << 1 + (i * 31 + j * 17) % 97;
    d << "]";
  }
  d << "];\n";
  return d.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  // With no arguments the four default sizes are used.
  if (sizes.empty()) sizes = {10, 30, 100, 300};
  std::printf("%8s %10s %12s %12s %12s %12s %14s\n", "n x n", "variables", "compile s", "script s", "matrix s",
              "HiGHS s", "objective");
  for (int n : sizes) {
    try {
      std::string data = data_for(n);
      auto t0 = std::chrono::steady_clock::now();
      // Times front end, generator and binding together, for the "scipy" back end.
      auto compiled = mavrek::OPLCompiler().compile_model(kModel, data, "scipy");
      double compile_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // Appends a line that prints the runtime's timing dictionary as JSON behind the tag "TIMING
      // ", so it can be picked out of the script's output.
      std::string script = compiled.generated_code +
                           "\nimport json as _bench_json\n"
                           "print('TIMING ' + _bench_json.dumps(model.highs_timing))\n";
      auto run = mavrek::run_solver_script(script, "scipy");
      // The last tag is used, and +7 skips "TIMING " to reach the JSON.
      auto at = run.script_stdout.rfind("TIMING ");
      mavrek::Value timing = mavrek::from_json_text(run.script_stdout.substr(at + 7));
      // The variables column is n*n, one per plant–market pair.
      std::printf("%4d x %-3d %10d %12.3f %12.3f %12.3f %12.3f %14.6g\n", n, n, n * n, compile_s,
                  timing["script"].as_float(), timing["build"].as_float(), timing["solve"].as_float(),
                  run.results["objective_value"].as_float());
    } catch (const mavrek::Exception& e) {
      // A failure at one size ends the run; larger sizes are not tried.
      std::printf("%4d x %-3d failed: %s\n", n, n, e.display().c_str());
      return 1;
    }
  }
  return 0;
}
