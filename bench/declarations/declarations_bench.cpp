// Times compile_model (front end and generator, no solve) of a model with N
// external parameters of three kinds (scalars, arrays over a range of their
// own, and arrays over a typed set of their own), each given in the data
// file, for N from 10,000 to 40,000, and prints each time with its ratio to
// the smallest.
//
// Goals: 40,000 declarations under 2 s; ratio 40k / 10k under 5 (linear
// growth: every lookup of a declaration by name is by hash).
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "common/fresh_process.h"
#include "mavrek/core/opl_compiler.h"

namespace {

struct Texts {
  std::string model, data;
};

// N declarations in thirds: int p<i>; float a<i>[R<i>] over range R<i>;
// int s<i>[S<i>] over set S<i>. One constraint reads the first of each.
Texts texts(int n) {
  Texts t;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    switch (i % 3) {
      case 0:
        t.model += "int p" + k + " = ...;\n";
        t.data += "p" + k + " = " + k + ";\n";
        break;
      case 1:
        t.model += "range R" + k + " = 1..3;\nfloat a" + k + "[R" + k + "] = ...;\n";
        t.data += "a" + k + " = [1.5, 2.5, " + k + "];\n";
        break;
      default:
        t.model += "{string} S" + k + " = ...;\nint s" + k + "[S" + k + "] = ...;\n";
        t.data += "S" + k + " = {\"u\", \"v\"};\ns" + k + " = [" + k + ", 7];\n";
    }
  }
  t.model += "dvar float+ x;\nminimize x;\nsubject to { x >= p0 + a1[2] + s2[\"v\"]; }\n";
  return t;
}

double seconds_to_compile(const Texts& t) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto compiled = mavrek::OPLCompiler().compile_model(t.model, std::optional<std::string>(t.data), "scipy");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (compiled.generated_code.empty()) std::printf("empty script\n");
    if (s < best) best = s;
  }
  return best;
}

// Each size is timed in a child process of its own, as a solve compiles
// once in a fresh process: a heap left by the smaller sizes would otherwise
// weigh on the larger ones.
double seconds_in_child(int n) {
  return ostrel::bench::measured_in_child([n] { return seconds_to_compile(texts(n)); });
}
}  // namespace

int main() {
  std::printf("compile_model with N declarations and their data (best of 3, each N in a fresh process)\n");
  double first = 0;
  for (int n : {10000, 20000, 40000}) {
    const double s = seconds_in_child(n);
    if (s < 0) {
      std::printf("  N = %6d: failed\n", n);
      return 1;
    }
    if (first == 0) first = s;
    std::printf("  N = %6d: %7.3f s   ratio to 10k %5.2f\n", n, s, s / first);
  }
  return 0;
}
