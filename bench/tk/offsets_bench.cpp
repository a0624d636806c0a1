// Offset conversions on an editor-sized text: 5,000 lines with accents and
// emoji, about 10 tokens a line, as the colouring pass converts them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ostrel_studio/tk/offsets.h"

namespace {

// Builds 5,000 copies of one newline-terminated line; when ascii is false the line also carries
// multi-byte UTF-8 sequences, so byte and code-point counts differ.
std::string editor_text(bool ascii) {
  std::string line = ascii ? "forall (i in I) x[i] + y[i] <= cap_i; // note\n"
                           : "forall (i in I) x[i] + y[i] <= cap_i; // caf\xC3\xA9 \xF0\x9F\x98\x80\n";
  std::string text;
  for (int i = 0; i < 5000; ++i) text += line;
  return text;
}

std::vector<std::size_t> token_starts(const ostrel::tk::TextOffsets& t) {
  std::vector<std::size_t> cps;
  // Takes every fourth code point from zero, so a table of N code points yields ceil(N/4) starts,
  // e.g. 10 gives 0, 4 and 8.
  for (std::size_t cp = 0; cp < t.code_points(); cp += 4) cps.push_back(cp);
  return cps;
}

void BM_BuildTable(benchmark::State& state) {
  // Arg 1 selects the plain-ASCII text and Arg 0 the multi-byte one, matching the "ascii" arg
  // name.
  const std::string text = editor_text(state.range(0) == 1);
  for (auto _ : state) {
    ostrel::tk::TextOffsets t(text);
    benchmark::DoNotOptimize(t.code_points());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuildTable)->Arg(0)->Arg(1)->ArgName("ascii")->Unit(benchmark::kMicrosecond);

void BM_TokensToTkIndices(benchmark::State& state) {
  const std::string text = editor_text(false);
  // The table and the offsets are built before the timed loop, so each iteration measures only the
  // batch conversion.
  ostrel::tk::TextOffsets t(text);
  const auto cps = token_starts(t);
  for (auto _ : state) {
    auto indices = t.cps_to_tk_indices(cps);
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cps.size()));
}
BENCHMARK(BM_TokensToTkIndices)->Unit(benchmark::kMicrosecond);

void BM_ByteMatchesToTkIndices(benchmark::State& state) {
  const std::string text = editor_text(false);
  ostrel::tk::TextOffsets t(text);
  std::vector<std::size_t> bytes;
  // Byte offsets step by seven from zero through the whole text, regardless of where characters
  // begin.
  for (std::size_t b = 0; b < text.size(); b += 7) bytes.push_back(b);
  for (auto _ : state) {
    auto indices = t.bytes_to_tk_indices(bytes);
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ByteMatchesToTkIndices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
