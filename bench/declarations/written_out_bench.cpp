// Generation time of written-out models: N scalar decision variables, each
// with a named row of its own (c<k>: x<k> >= k % 7;), for N = 5,000, 10,000
// and 20,000. The model is parsed before the clock starts; only the
// generator is timed, each N in a fresh process.
//
// Goal: linear growth, the 20k / 5k ratio under 5 (every reference to a
// variable looks its declaration up by hash, not by a scan of the list).
#include <cstdio>
#include <string>

#include "common/fresh_process.h"
#include "common/timing.h"
#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/gurobi_code_generator.h"

namespace {

std::string model_text(int n) {
  std::string text;
  for (int k = 1; k <= n; ++k) text += "dvar float+ x" + std::to_string(k) + ";\n";
  text += "minimize x1;\nsubject to {\n";
  for (int k = 1; k <= n; ++k)
    text += "  c" + std::to_string(k) + ": x" + std::to_string(k) + " >= " + std::to_string(k % 7) + ";\n";
  text += "}\n";
  return text;
}

double seconds_to_generate(int n) {
  const mavrek::Value ast = mavrek::OPLParser().parse(model_text(n));
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const mavrek::Value copy = ast.deep_copy();
    const double start = ostrel::bench::cpu_seconds();
    milp_emitter::GurobiCodeGenerator gen(copy);
    const std::string script = gen.generate_code();
    const double s = ostrel::bench::cpu_seconds() - start;
    if (script.empty()) std::printf("empty script\n");
    if (s < best) best = s;
  }
  return best;
}

double seconds_in_child(int n) {
  return ostrel::bench::measured_in_child([n] { return seconds_to_generate(n); });
}
}  // namespace

int main() {
  std::printf(
      "generation of N scalar variables, each with a named row (CPU s, best of 3, each N in a fresh process)\n");
  double first = 0;
  for (int n : {5000, 10000, 20000}) {
    const double s = seconds_in_child(n);
    if (s < 0) {
      std::printf("  N = %6d: failed\n", n);
      return 1;
    }
    if (first == 0) first = s;
    std::printf("  N = %6d: %7.3f s   ratio to 5k %5.2f\n", n, s, s / first);
  }
  return 0;
}
