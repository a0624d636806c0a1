// Editor speed on 5,000-line texts (needs a display).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ostrel_studio/constants.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/scheduler.h"

namespace {

using namespace ostrel;

std::string model_text(int lines) {
  std::string s =
      "// a generated model \xC3\xA9\nrange R = 1..10;\ndvar float+ x[R];\nmaximize sum(i in R) x[i];\nsubject to {\n";
  int n = 5;
  for (int k = 0; n < lines - 1; ++k, ++n) {
    s += "  c" + std::to_string(k) + ": sum(i in R) " + std::to_string(k % 7 + 1) +
         " * x[i] <= " + std::to_string(k * 3 + 10) + ";  // row " + std::to_string(k) + "\n";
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

// Removes every colouring tag (untimed), so the next pass colours from scratch,
// as after opening a file.
void clear_tags(benchmark::State& state, const tk::Widget& text) {
  state.PauseTiming();
  for (const auto& entry : studio::TOKEN_COLORS) text.call("tag", "remove", std::string(entry.first), "1.0", "end");
  text.call("tag", "remove", "ERROR", "1.0", "end");
  state.ResumeTiming();
}

// One character typed inside a token in the middle of the text, or taken away
// again on the next round (untimed), so each pass follows a one-character edit.
void edit_one_character(benchmark::State& state, const tk::Widget& text, bool& typed) {
  state.PauseTiming();
  if (typed) text.call("delete", "2500.4");
  else text.call("insert", "2500.4", "7");
  typed = !typed;
  state.ResumeTiming();
}

// Kinds of pass: the same text again, after a one-character edit, from scratch.
enum Kind { kRepeat, kAfterEdit, kFromScratch };

void run_pass(benchmark::State& state, const tk::Widget& text, bool is_data, bool validate) {
  Window& w = window();
  bool typed = false;
  w.win->highlight(text, is_data, true);
  for (auto _ : state) {
    if (state.range(0) == kAfterEdit) edit_one_character(state, text, typed);
    if (state.range(0) == kFromScratch) clear_tags(state, text);
    w.win->highlight(text, is_data, validate);
  }
  if (typed) text.call("delete", "2500.4");
  w.win->highlight(text, is_data, true);
}

void kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("repeat0_edit1_scratch2")->Arg(kRepeat)->Arg(kAfterEdit)->Arg(kFromScratch);
  b->Unit(benchmark::kMillisecond);
}

void BM_ModelValidatingPass(benchmark::State& state) {
  Window& w = window();
  run_pass(state, w.win->model_text, false, true);
  if (w.win->_last_syntax_error) state.SkipWithError(w.win->_last_syntax_error->c_str());
}
BENCHMARK(BM_ModelValidatingPass)->Apply(kinds);

void BM_DataFastPass(benchmark::State& state) { run_pass(state, window().win->data_text, true, false); }
BENCHMARK(BM_DataFastPass)->Apply(kinds);

void BM_DataValidatingPass(benchmark::State& state) { run_pass(state, window().win->data_text, true, true); }
BENCHMARK(BM_DataValidatingPass)->Apply(kinds);

// The model lexer and parser alone on the same text: the part of a validating
// pass that is not colouring.
void BM_ModelLexAndParseOnly(benchmark::State& state) {
  Window& w = window();
  const std::string code = w.app->text_get(w.win->model_text, "1.0", "end");
  for (auto _ : state) w.win->front_end.parse_model(w.win->front_end.tokenize_model(code));
}
BENCHMARK(BM_ModelLexAndParseOnly)->Unit(benchmark::kMillisecond);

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
