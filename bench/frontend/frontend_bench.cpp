// Speed of the OPL front end on large inputs. Goals: a 10,000-line model is
// lexed and parsed in under 50 ms; a 10 MB data file is parsed in under 1 s.

#include <benchmark/benchmark.h>

#include <string>

#include "mavrek/frontend/opl_frontend.h"

namespace {

// A model of `lines` lines: declarations, an objective and then a mix of
// comment lines, blank lines and constraints of the usual forms, from short
// ones to dense ones (about 15 tokens per line on average).
std::string make_model(int lines) {
  std::string m =
      "{string} I = ...;\n"
      "int n_max = ...;\n"
      "range R = 1..n_max;\n"
      "float c[I][R] = ...;\n"
      "tuple Arc { string o; string d; float w; }\n"
      "{Arc} A = ...;\n"
      "dvar float+ x[I][R];\n"
      "dvar boolean b[I];\n"
      "dvar float y;\n"
      "maximize sum(i in I, r in R) c[i][r] * x[i][r] - y; // objective\n"
      "subject to {\n";
  int line = 12;
  for (int k = 0; line < lines; ++k, ++line) {
    const std::string n = std::to_string(k);
    switch (k % 8) {
      case 0: m += "  // group " + n + "\n"; break;
      case 1: m += "\n"; break;
      case 2: m += "  ct" + n + ": sum(i in I : c[i][1] > 0) c[i][1] * x[i][1] + y <= 100 + 2 * " + n + ";\n"; break;
      case 3: m += "  forall(i in I, r in 1..n_max - 1) ct" + n + ": x[i][r] >= x[i][r + 1] - 0.5;\n"; break;
      case 4: m += "  b[\"a\"] == 1 => sum(a in A) a.w * y >= (" + n + " - 1) / 2;\n"; break;
      case 5: m += "  y >= -" + n + " && y <= 1e6 => y != 3; /* note */\n"; break;
      case 6: m += "  forall(i in I) x[i][1] <= " + n + ";\n"; break;
      default: m += "  y <= " + n + ";\n"; break;
    }
  }
  m += "}\n";
  return m;
}

// About `bytes` of data: a 2-D float array, a tuple set and a keyed array.
std::string make_data(std::size_t bytes) {
  std::string d = "n = 1000;\nbig = [\n";
  int row = 0;
  while (d.size() < bytes * 6 / 10) {
    d += "  [";
    for (int k = 0; k < 100; ++k) {
      d += std::to_string(row * 100 + k) + "." + std::to_string(k % 10) + (k < 99 ? ", " : "");
    }
    d += "],\n";
    ++row;
  }
  d += "];\nArcs = {\n";
  int t = 0;
  while (d.size() < bytes * 8 / 10) {
    d += "  <\"n" + std::to_string(t) + "\", \"n" + std::to_string(t + 1) + "\", " + std::to_string(t % 97) + ">,\n";
    ++t;
  }
  d += "};\ncost = #[\n";
  t = 0;
  while (d.size() < bytes) {
    d += "  \"k" + std::to_string(t) + "\": " + std::to_string(t * 3) + ",\n";
    ++t;
  }
  d += "]#;\n";
  return d;
}

void BM_Model10kLines(benchmark::State& state) {
  const std::string model = make_model(10000);
  for (auto _ : state) {
    mavrek::Value ast = mavrek::OPLParser().parse(mavrek::OPLLexer().tokenize(model));
    benchmark::DoNotOptimize(ast);
    state.PauseTiming();  // freeing the tree is not part of the parse
    ast = mavrek::Value();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(model.size());
}
BENCHMARK(BM_Model10kLines)->Unit(benchmark::kMillisecond);

void BM_Data10MB(benchmark::State& state) {
  const std::string data = make_data(10u << 20);
  for (auto _ : state) {
    mavrek::Value d = mavrek::OPLDataParser().parse(data);
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    d = mavrek::Value();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_Data10MB)->Unit(benchmark::kMillisecond);

// The editors' path: the whole token list first, then the parse. It holds
// every token in memory at once (about 80 bytes each), so on machines where
// first-touch page faults are slow it costs far more than the streaming
// parse above, which the compiler uses.
void BM_Data10MBTokenList(benchmark::State& state) {
  const std::string data = make_data(10u << 20);
  for (auto _ : state) {
    mavrek::OPLDataLexer lexer;
    const auto tokens = lexer.tokenize(data);
    mavrek::Value d = mavrek::OPLDataParser().parse(tokens, &lexer);
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    d = mavrek::Value();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Data10MBTokenList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
