// Editor speed on 5,000-line texts (needs a display).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/scheduler.h"

namespace {

using namespace ostrel;

std::string model_text(int lines) {
  std::string s = "// a generated model \xC3\xA9\nrange R = 1..10;\ndvar float+ x[R];\nmaximize sum(i in R) x[i];\nsubject to {\n";
  int n = 5;
  for (int k = 0; n < lines - 1; ++k, ++n) {
    s += "  c" + std::to_string(k) + ": sum(i in R) " + std::to_string(k % 7 + 1) + " * x[i] <= " +
         std::to_string(k * 3 + 10) + ";  // row " + std::to_string(k) + "\n";
  }
  return s + "}\n";
}

std::string data_text(int lines) {
  std::string s;
  for (int k = 0; k < lines; ++k)
    s += "param p" + std::to_string(k) + " = [" + std::to_string(k) + ", 2.5, true, " + std::to_string(k * 7) + "];\n";
  return s;
}

struct Window {
  std::unique_ptr<tk::App> app;
  std::unique_ptr<studio::RAZAZU> win;
  Window() {
    app = std::make_unique<tk::App>();
    app->services().scheduler = std::make_shared<tk::ManualScheduler>();
    studio::RazazuOptions o;
    auto dir = std::filesystem::temp_directory_path() / "ostrel_editors_bench";
    o.config_dir = [dir](std::string_view a) { return dir / std::string(a); };
    win = std::make_unique<studio::RAZAZU>(*app, o);
    win->model_text.call("insert", "1.0", model_text(5000));
    win->data_text.call("insert", "1.0", data_text(5000));
    win->model_text.call("mark", "set", "insert", "2500.10");
  }
};

Window& window() {
  static Window* w = new Window();
  return *w;
}

void BM_ModelValidatingPass(benchmark::State& state) {
  Window& w = window();
  for (auto _ : state) w.win->highlight(w.win->model_text, false, true);
  if (w.win->_last_syntax_error) state.SkipWithError(w.win->_last_syntax_error->c_str());
}
BENCHMARK(BM_ModelValidatingPass)->Unit(benchmark::kMillisecond);

void BM_DataFastPass(benchmark::State& state) {
  Window& w = window();
  for (auto _ : state) w.win->highlight(w.win->data_text, true, false);
}
BENCHMARK(BM_DataFastPass)->Unit(benchmark::kMillisecond);

void BM_DataValidatingPass(benchmark::State& state) {
  Window& w = window();
  for (auto _ : state) w.win->highlight(w.win->data_text, true, true);
}
BENCHMARK(BM_DataValidatingPass)->Unit(benchmark::kMillisecond);

// One key release in the model editor: the caret read-out and the rescheduled
// passes (the passes themselves run later).
void BM_ModelKeystroke(benchmark::State& state) {
  Window& w = window();
  w.win->highlight(w.win->model_text, false, true);
  for (auto _ : state) w.win->_on_text_change(w.win->model_text, false);
}
BENCHMARK(BM_ModelKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "editors_bench needs a display (try: xvfb-run -a %s)\n", argv[0]);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
