// Generator throughput: the script for a model with N scalar decision
// variables and an N-term objective (3*x1 + 4*x2 + ... as the parser builds
// it), for N = 10,000 and N = 100,000. Prints lines per second and the ratio
// of the two times; generation is linear when the ratio stays near 10 (the
// goal is below 12).
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <utility>
#include <vector>

#include "common/timing.h"
#include "milp_emitter/gurobi_code_generator.h"

using mavrek::Value;
using milp_emitter::GurobiCodeGenerator;
using ostrel::bench::cpu_seconds;

namespace {

Value make_model(int n) {
  Value declarations = Value::list();
  for (int k = 1; k <= n; ++k) {
    declarations.append(Value::map({{"type", "dvar"}, {"name", "x" + std::to_string(k)}, {"var_type", "float+"}}));
  }
  auto term = [](int k) {
    return Value::map({{"type", "binop"},
                       {"op", "*"},
                       {"left", Value::map({{"type", "number"}, {"value", 2 + k % 7}})},
                       {"right", Value::map({{"type", "name"}, {"value", "x" + std::to_string(k)}})}});
  };
  Value objective_expr = term(1);
  for (int k = 2; k <= n; ++k) {
    objective_expr = Value::map({{"type", "binop"}, {"op", "+"}, {"left", objective_expr}, {"right", term(k)}});
  }
  return Value::map({{"declarations", declarations},
                     {"objective", Value::map({{"type", "minimize"}, {"expression", objective_expr}})},
                     {"constraints", Value::list()}});
}

// Evicts the model from the processor caches, so every repetition starts
// cold: a repeated run on a model small enough to stay cache-resident would
// otherwise look faster than any single real run.
void evict_caches() {
  static std::vector<char> buffer(256u << 20);
  for (std::size_t i = 0; i < buffer.size(); i += 64) buffer[i] = static_cast<char>(buffer[i] + 1);
}

struct Run {
  double seconds;
  std::size_t lines;
  std::size_t bytes;
};

Run time_generation(const Value& ast) {
  evict_caches();
  const double start = cpu_seconds();
  GurobiCodeGenerator gen(ast);
  const std::string script = gen.generate_code();
  const double s = cpu_seconds() - start;
  return {s, gen.gurobi_code_lines.size(), script.size()};
}

// The fastest of several runs of each model, the two models taking turns so
// that a change in the load of the machine affects both alike.
std::pair<Run, Run> best_of(const Value& small, const Value& large, int rounds) {
  Run a{1e300, 0, 0}, b{1e300, 0, 0};
  for (int r = 0; r < rounds; ++r) {
    const Run x = time_generation(small);
    if (x.seconds < a.seconds) a = x;
    const Run y = time_generation(large);
    if (y.seconds < b.seconds) b = y;
  }
  return {a, b};
}

}  // namespace

int main() {
  // Keep freed memory in the heap instead of returning it to the system, so
  // repetitions measure the generator rather than the first-touch page faults
  // of fresh memory (expensive on virtual machines), as in a long-running
  // process that generates more than once.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const int small_n = 10000, large_n = 100000;
  const Value small = make_model(small_n);
  const Value large = make_model(large_n);
  const auto [a, b] = best_of(small, large, 7);
  std::printf("generator: %d variables, %d-term objective: %zu lines, %zu bytes in %.4f s CPU (%.0f lines/s)\n",
              small_n, small_n, a.lines, a.bytes, a.seconds, a.lines / a.seconds);
  std::printf("generator: %d variables, %d-term objective: %zu lines, %zu bytes in %.4f s CPU (%.0f lines/s)\n",
              large_n, large_n, b.lines, b.bytes, b.seconds, b.lines / b.seconds);
  const double ratio = b.seconds / a.seconds;
  std::printf("time ratio (10x model / 1x model): %.2f (goal: below 12) %s\n", ratio, ratio < 12 ? "OK" : "OVER");
  return 0;
}
