// Line diff speed on 20,000-line texts (no display needed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "ostrel_studio/sessions/line_diff.h"

namespace {

using Lines = std::vector<std::string>;
using ostrel::studio::diff_lines;

// Builds n lines that all differ, since each carries its index: prefix "param" and i = 2 give
// "param p2 = [14];".
Lines numbered(const std::string& prefix, int n) {
  Lines lines;
  for (int i = 0; i < n; ++i)
    lines.push_back(prefix + " p" + std::to_string(i) + " = [" + std::to_string(i * 7) + "];");
  return lines;
}

constexpr int kLines = 20000;

// Diffs the same pair on every iteration; the counter reports the size of the last diff, and stays
// 0 if the loop never ran.
void run(benchmark::State& state, const Lines& a, const Lines& b) {
  std::size_t out = 0;
  for (auto _ : state) {
    auto diff = diff_lines(a, b);
    out = diff.size();
    // Keeps the diff's result from being optimised away.
    benchmark::DoNotOptimize(diff.data());
  }
  state.counters["diff_lines"] = static_cast<double>(out);
}

void BM_Identical(benchmark::State& state) {
  Lines a = numbered("param", kLines);
  run(state, a, a);
}

void BM_FewEdits(benchmark::State& state) {
  Lines a = numbered("param", kLines), b = a;
  for (int i = 0; i < kLines; i += 997) b[i] += " // changed";
  b.insert(b.begin() + kLines / 2, "inserted line");
  run(state, a, b);
}

// The prefixes differ, so no line is shared between the two sides.
void BM_FullyDifferent(benchmark::State& state) { run(state, numbered("old", kLines), numbered("new", kLines)); }

void BM_Shuffled(benchmark::State& state) {
  Lines a = numbered("param", kLines), b = a;
  // The fixed seed gives every run the same order: the same lines, none in place.
  std::shuffle(b.begin(), b.end(), std::mt19937(1));
  run(state, a, b);
}

void BM_Reversed(benchmark::State& state) {
  Lines a = numbered("param", kLines);
  run(state, a, Lines(a.rbegin(), a.rend()));
}

void BM_FewDistinctLines(benchmark::State& state) {
  // Blank lines and braces everywhere: many equal lines on both sides.
  std::mt19937 rng(3);
  const char* pool[] = {"", "}", "{", "  x = 1;", "  y = 2;", "end"};
  Lines a(kLines), b(kLines);
  // Six choices each, so each side repeats every line thousands of times.
  for (auto& l : a) l = pool[rng() % 6];
  for (auto& l : b) l = pool[rng() % 6];
  run(state, a, b);
}

BENCHMARK(BM_Identical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FewEdits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullyDifferent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reversed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FewDistinctLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
