// The window on real-sized work: how long its Tk event loop stays busy in one
// go (while it is, the window neither redraws nor answers). Every event the
// loop serves is timed (the command a menu entry or key would run counts as
// one event); "blocked" sums the events longer than 50 ms.
//   (a) Open Data of a 1 MB data file (the file dialog answered by script);
//   (b) 20 characters typed into it, 80 ms apart, as key events;
//   (c) a transportation N x N solve from files (Open Model, Open Data,
//       Solve) in a folder whose session file holds earlier sessions (20
//       by default), each with a 500 KB data snapshot, until the result is
//       shown and the session file saved;
//   (d) start-up to the first idle loop with the main window mapped, in the
//       folder (c) leaves, against a bare Tk window (a notebook and a text
//       widget) in this same binary and in wish, interleaved, medians;
//       until the window is laid out and drawn; and when the restored
//       sessions list is complete;
//   (e) long lines: a data file, and a model file, whose array is written
//       on one line (35 KB, 100 KB and 1 MB of values): Open, a space typed
//       inside that line, and a Solve with it loaded; for the longest lines
//       also a bare Tk text widget's own time for the same action (the
//       floor: the text inserted, a key typed, the text read back).
//   (f) a dense data line (9,000 values such as 48.17, 62 KB): Open, a
//       space typed at the line's end with the view there, and a Solve;
//       then, with the view at the right end, 60 rows of 400 values
//       scrolled 25 lines down (how many rows in view are coloured a
//       second later) and up and down, and the same past a 1 MB line.
//       Besides the time of each event, another thread asks the loop
//       every 50 ms and keeps the longest wait for an answer; beside them
//       a bare Tk text's own time for the same key and scroll (the floor).
// Needs a display and SciPy:
//   xvfb-run -a ./window_scenarios_bench [--only abcdef] [--transport N]
//                                        [--sessions N] [--startup-runs N]
//                                        [--lines 35,100,1024] [--kinds data,model] [--dense N]
//                                        [--verbose]
// --only runs some scenarios (b needs a, so "b" runs both; "d" needs the
// folder of "c" and writes it without solving when c is not run). --lines
// gives the long lines' lengths in KB, --kinds which files carry them,
// --dense the values on the dense line of (f).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/instances.h"
#include "common/timing.h"
#include "mavrek/base/logging.h"
#include "mavrek/base/text_file.h"
#include "mavrek/runtime/process.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/dialogs.h"
#include "ostrel_studio/tk/scheduler.h"

namespace {

using namespace ostrel;
using bench::median;
using bench::monotonic_ns;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr double kBlockedThreshold = 0.050;
// The data snapshot each earlier session of the history carries.
constexpr std::size_t kSnapshotBytes = 500 * 1024;
bool g_verbose = false;  // --verbose: every event over 20 ms, as it ends

// Times every event the loop serves for one scenario.
class LoopMonitor {
 public:
  explicit LoopMonitor(tk::App& app) : app_(&app), start_(Clock::now()) {}

  // Runs `what` as one event (a command the window would run from a menu or
  // a binding), timed like the others.
  void run(const std::string& label, const std::function<void()>& what) {
    auto start = Clock::now();
    what();
    note(label, seconds_since(start));
  }

  // Serves the loop until `done()` holds or `limit` seconds pass; gives
  // whether `done()` held. Waits without counting while nothing is pending.
  bool serve_until(const std::function<bool()>& done, double limit) {
    auto start = Clock::now();
    while (!done()) {
      if (seconds_since(start) > limit) return false;
      serve_one();
    }
    return true;
  }
  void serve_for(double seconds) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) serve_one();
  }
  // Serves until no event has taken over 2 ms for `quiet` seconds.
  void settle(double quiet, double limit) {
    auto start = Clock::now(), last_busy = Clock::now();
    while (seconds_since(last_busy) < quiet && seconds_since(start) < limit) {
      if (serve_one() > 0.002) last_busy = Clock::now();
    }
  }

  double longest() const { return longest_; }
  double blocked() const { return blocked_; }

  void print(const char* scenario) const {
    std::printf("%-44s longest event %7.3f s   blocked %7.3f s (%d events > 50 ms)   busy %7.3f s\n", scenario,
                longest_, blocked_, blocked_events_, busy_);
    std::printf("%-44s   longest: %s\n", "", longest_label_.c_str());
  }

 private:
  double serve_one() {
    auto start = Clock::now();
    if (!app_->do_one_event(false)) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      return 0;
    }
    double s = seconds_since(start);
    note("event loop", s);
    return s;
  }
  void note(const std::string& label, double s) {
    if (g_verbose && s > 0.020) std::printf("    [%8.3f s] %7.3f s  %s\n", seconds_since(start_), s, label.c_str());
    busy_ += s;
    if (s > kBlockedThreshold) {
      blocked_ += s;
      ++blocked_events_;
    }
    if (s > longest_) {
      longest_ = s;
      longest_label_ = label;
    }
  }

  tk::App* app_;
  Clock::time_point start_;
  double longest_ = 0, blocked_ = 0, busy_ = 0;
  int blocked_events_ = 0;
  std::string longest_label_ = "-";
};

struct Window {
  std::shared_ptr<tk::ScriptedFileDialogs> dialogs;
  std::shared_ptr<tk::ScriptedMessageBoxes> boxes;
  std::unique_ptr<studio::RAZAZU> window;
};

// A window as the program builds it, with the file dialogs answered by
// script, message boxes recorded, no assistant discovery, and its settings
// in `dir`/cfg; the working directory must already be the session folder.
// Its construction is timed as one event of `monitor`.
Window make_window(tk::App& app, const fs::path& dir, LoopMonitor& monitor) {
  Window w;
  w.dialogs = std::make_shared<tk::ScriptedFileDialogs>();
  w.boxes = std::make_shared<tk::ScriptedMessageBoxes>();
  app.services().file_dialogs = w.dialogs;
  app.services().message_boxes = w.boxes;
  studio::RazazuOptions options;
  options.config_dir = [root = dir / "cfg"](std::string_view name) { return root / std::string(name); };
  options.genai_discovery = {};
  monitor.run("window construction (settings, session restore)",
              [&] { w.window = std::make_unique<studio::RAZAZU>(app, std::move(options)); });
  return w;
}

// A window solving with SciPy, settled, with `model` and `data` (in `dir`)
// queued for its next Open Model and Open Data.
Window window_with_files_queued(tk::App& app, const fs::path& dir, LoopMonitor& setup, const char* model,
                                const char* data) {
  Window w = make_window(app, dir, setup);
  w.window->solver.set("scipy");
  setup.settle(0.3, 10);
  w.dialogs->push_open((dir / model).string());
  w.dialogs->push_open((dir / data).string());
  return w;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The transportation data of the smallest size whose text reaches `bytes`.
std::string transport_data_of_size(std::size_t bytes) {
  for (int n = 100;; n += 10) {
    std::string text = bench::opl_data(bench::transport(n));
    if (text.size() >= bytes) return text;
  }
}

// A session file of `count` earlier solves, newest first, each session with
// a short transcript and the model and a `data_bytes` data snapshot.
void write_history(const fs::path& dir, int count, std::size_t data_bytes, const std::string& model) {
  const std::string data = transport_data_of_size(data_bytes);
  studio::OutputSessionStore store;
  auto t = std::chrono::system_clock::now() - std::chrono::hours(8);
  for (int k = 0; k < count; ++k) {
    t += std::chrono::minutes(20);
    auto opened = store.open("Solve transportation.mod", t);
    store.append("Solving with Scipy (HiGHS)...\nObjective: 31692.6\nSolve time: 0.1 s\n", opened.id);
    // Each snapshot differs a little, as a day's edits would.
    std::string snapshot = data;
    snapshot.insert(0, "// edit " + std::to_string(k) + "\n");
    store.record_artifacts(opened.id, model, snapshot);
    store._current_output_session_id = opened.id;
    store._viewing_output_session_id = opened.id;
  }
  studio::write_session_file(dir / std::string(studio::SESSION_FILE_NAME),
                             studio::session_file_bytes(studio::session_document(store, std::nullopt, std::nullopt,
                                                                                 std::chrono::system_clock::now())),
                             mavrek::logging::Logger::get("window_scenarios_bench"));
}

std::size_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::size_t>(s);
}

// ---------------------------------------------------------------------------
// (a) and (b)

void scenario_open_and_type(const fs::path& root) {
  fs::path dir = root / "open";
  fs::create_directories(dir);
  fs::current_path(dir);
  const std::size_t data_bytes = 1 << 20;
  const std::string data = transport_data_of_size(data_bytes);
  write_file(dir / "big.dat", data);

  tk::App app;
  LoopMonitor setup(app);
  Window w = make_window(app, dir, setup);
  studio::RAZAZU& win = *w.window;
  setup.settle(0.3, 10);

  LoopMonitor open(app);
  w.dialogs->push_open((dir / "big.dat").string());
  open.run("open_data (read, insert, colouring)", [&] { win.open_data(); });
  open.settle(1.5, 60);
  const std::size_t loaded = app.text_get(win.data_text).size();
  std::printf("\n(a) Open Data: %zu bytes, %zu in the editor\n", data.size(), loaded);
  open.print(("(a) open a " + std::to_string(data_bytes >> 20) + " MB data file").c_str());

  // (b): keys at the start of line 3 (inside the Supply list), 80 ms apart.
  app.call("focus", "-force", win.data_text);
  app.update();
  win.data_text.call("mark", "set", "insert", "3.10");
  win.data_text.call("see", "insert");
  app.update();
  LoopMonitor typing(app);
  const std::string keys = "12345678901234567890";
  for (char c : keys) {
    std::string seq = std::string("<KeyPress-") + c + ">";
    typing.run("key press (text insert and its bindings)", [&] {
      app.call("focus", "-force", win.data_text);
      app.event_generate(win.data_text, seq);
    });
    typing.serve_for(0.080);
  }
  typing.settle(1.5, 60);
  const std::size_t after = app.text_get(win.data_text).size();
  std::printf("\n(b) typed %zu keys: the editor grew by %zd characters\n", keys.size(),
              static_cast<std::ptrdiff_t>(after) - static_cast<std::ptrdiff_t>(loaded));
  typing.print(("(b) type " + std::to_string(keys.size()) + " characters, 80 ms apart").c_str());
  w.window.reset();
}

// ---------------------------------------------------------------------------
// (c)

void scenario_solve(const fs::path& dir, int n, int sessions) {
  fs::create_directories(dir);
  fs::current_path(dir);
  const std::string model = mavrek::read_text_file(fs::path(OSTREL_EXAMPLES_DIR) / "transportation.mod");
  write_file(dir / "transportation.mod", model);
  write_file(dir / "transportation.dat", bench::opl_data(bench::transport(n)));
  write_history(dir, sessions, kSnapshotBytes, model);
  const fs::path session_file = dir / std::string(studio::SESSION_FILE_NAME);
  std::printf("\n(c) history: %d sessions, each with a %zu KB data snapshot, session file %.1f MB\n", sessions,
              kSnapshotBytes / 1024, file_size_or_zero(session_file) / 1e6);

  tk::App app;
  LoopMonitor setup(app);
  Window w = make_window(app, dir, setup);
  studio::RAZAZU& win = *w.window;
  win.solver.set("scipy");
  w.dialogs->push_open((dir / "transportation.mod").string());
  w.dialogs->push_open((dir / "transportation.dat").string());
  setup.run("open_model", [&] { win.open_model(); });
  setup.run("open_data", [&] { win.open_data(); });
  setup.settle(1.5, 60);
  setup.print("(c) set-up: window with history, open files");

  LoopMonitor solve(app);
  auto start = Clock::now();
  solve.run("run_model (start)", [&] { win.run_model(); });
  bool finished = solve.serve_until([&] { return !win._active_operation; }, 300);
  const double to_result = seconds_since(start);
  solve.settle(1.0, 60);
  std::printf("(c) solve %dx%d: %s after %.2f s; status \"%s\"; session file %.1f MB, %zu sessions listed\n", n, n,
              finished ? "result shown" : "NOT FINISHED", to_result, win.status_message_var.get().c_str(),
              file_size_or_zero(session_file) / 1e6, win._output_session_ids.size());
  solve.print(("(c) solve with " + std::to_string(sessions) + " sessions of history").c_str());
  for (const auto& box : w.boxes->shown()) std::printf("    message box: %s\n", box.message.c_str());
  w.window.reset();
}

// ---------------------------------------------------------------------------
// (e)

// "v = [...]": `bytes` of values on one line.
std::string long_array_line(std::size_t bytes, int* count) {
  std::string line = "v = [";
  int n = 0;
  while (line.size() + 2 < bytes) {
    if (n) line += ", ";
    line += std::to_string(1 + (n * 37) % 97);
    ++n;
  }
  line += "];";
  *count = n;
  return line;
}

// The floor for a long line: a bare Tk text widget (the editors' options, no
// tags, the same size) inserting the text, taking a typed space inside the
// long line and reading the text back, each with its redisplay.
struct Floor {
  double open = 0, type = 0, read = 0;
};
Floor bare_text_floor(tk::App& app, const studio::RAZAZU& win, const std::string& text, const std::string& at) {
  tk::Widget top = app.create("toplevel", app.root());
  tk::Widget bare =
      app.create("text", top,
                 {"-wrap", "none", "-undo", 1, "-font", win.data_text.call("cget", "-font").str(), "-width",
                  win.data_text.call("cget", "-width").str(), "-height", win.data_text.call("cget", "-height").str()});
  app.call("pack", bare, "-fill", "both", "-expand", 1);
  app.update();
  Floor f;
  auto timed = [&](const std::function<void()>& what) {
    auto start = Clock::now();
    what();
    app.update();
    return seconds_since(start);
  };
  f.open = timed([&] { bare.call("insert", "1.0", text); });
  bare.call("mark", "set", "insert", at);
  bare.call("see", "insert");
  app.update();
  app.call("focus", "-force", bare);
  f.type = timed([&] { app.event_generate(bare, "<KeyPress-space>"); });
  f.read = timed([&] { (void)bare.call("get", "1.0", "end"); });
  top.destroy();
  app.update();
  return f;
}

struct LongLineFigures {
  std::string what;
  double open_longest, open_blocked, type_longest, type_blocked, solve_longest, solve_blocked;
  std::optional<Floor> floor;
};

// One long-line case: the array on one line of the data file (a small model
// reads it) or of the model itself.
LongLineFigures long_line_case(const fs::path& root, bool in_model, std::size_t kb) {
  const std::string label = std::string(in_model ? "model" : "data") + ", " +
                            (kb >= 1024 ? std::to_string(kb / 1024) + " MB" : std::to_string(kb) + " KB") + " line";
  const fs::path dir = root / ("long_" + std::string(in_model ? "model_" : "data_") + std::to_string(kb));
  fs::create_directories(dir);
  fs::current_path(dir);
  int n = 0;
  const std::string line = long_array_line(kb * 1024, &n);
  const std::string use = "dvar float+ x;\nminimize x * sum(i in 1..n) v[i];\nsubject to {\n  least: x >= 1;\n}\n";
  std::string model, data;
  if (in_model) {
    model =
        "int n = " + std::to_string(n) + ";\nfloat " + line.substr(0, 1) + "[1..n] = " + line.substr(4) + "\n" + use;
    data = "// nothing here\n";
  } else {
    model = "int n = ...;\nfloat v[1..n] = ...;\n" + use;
    data = "n = " + std::to_string(n) + ";\n" + line + "\n";
  }
  write_file(dir / "long.mod", model);
  write_file(dir / "long.dat", data);
  std::printf("\n(e) %s: %d values, %zu bytes on line 2 of the %s file\n", label.c_str(), n,
              in_model ? model.find('\n', model.find('\n') + 1) - model.find('\n') - 1 : line.size(),
              in_model ? "model" : "data");

  tk::App app;
  LoopMonitor setup(app);
  Window w = window_with_files_queued(app, dir, setup, "long.mod", "long.dat");
  studio::RAZAZU& win = *w.window;
  LongLineFigures fig{label, 0, 0, 0, 0, 0, 0, std::nullopt};

  LoopMonitor open(app);
  if (in_model) {
    open.run("open_model (read, insert, colouring)", [&] { win.open_model(); });
    open.settle(1.5, 600);
    setup.run("open_data", [&] { win.open_data(); });
  } else {
    setup.run("open_model", [&] { win.open_model(); });
    setup.settle(1.5, 600);
    open.run("open_data (read, insert, colouring)", [&] { win.open_data(); });
  }
  open.settle(1.5, 600);
  open.print(("(e) open, " + label).c_str());
  fig.open_longest = open.longest();
  fig.open_blocked = open.blocked();

  // A space typed inside the long line, in its selected editor.
  const tk::Widget& text = in_model ? win.model_text : win.data_text;
  win.editor_notebook.call("select", in_model ? win.model_frame : win.data_frame);
  app.update();
  // Just after a comma, so the values stay the same.
  const std::string& file = in_model ? model : data;
  const std::size_t line2 = file.find('\n') + 1;
  const std::string at = "2." + std::to_string(file.find(", ", line2 + 40) + 1 - line2);
  text.call("mark", "set", "insert", at);
  text.call("see", "insert");
  setup.settle(0.5, 600);
  LoopMonitor typing(app);
  typing.run("key press and release (text insert and its bindings)", [&] {
    app.call("focus", "-force", text);
    app.event_generate(text, "<KeyPress-space>");
    app.event_generate(text, "<KeyRelease-space>");
  });
  // Until the debounced passes after the key are in (the validating one
  // spares the solve a second parse of the data).
  typing.serve_for(1.0);
  typing.serve_until([&] { return win._colouring_passes.empty(); }, 600);
  typing.settle(1.5, 600);
  typing.print(("(e) type a space, " + label).c_str());
  fig.type_longest = typing.longest();
  fig.type_blocked = typing.blocked();

  LoopMonitor solve(app);
  auto start = Clock::now();
  solve.run("run_model (start)", [&] { win.run_model(); });
  bool finished = solve.serve_until([&] { return !win._active_operation; }, 900);
  const double to_result = seconds_since(start);
  solve.settle(1.0, 600);
  std::printf("(e) solve, %s: %s after %.2f s; status \"%s\"\n", label.c_str(),
              finished ? "result shown" : "NOT FINISHED", to_result, win.status_message_var.get().c_str());
  solve.print(("(e) solve, " + label).c_str());
  fig.solve_longest = solve.longest();
  fig.solve_blocked = solve.blocked();
  for (const auto& box : w.boxes->shown()) std::printf("    message box: %s\n", box.message.c_str());

  if (kb >= 1024) {
    fig.floor = bare_text_floor(app, win, in_model ? model : data, at);
    std::printf("(e) bare Tk text, %s: insert %.3f s, type a space %.3f s, read back %.3f s\n", label.c_str(),
                fig.floor->open, fig.floor->type, fig.floor->read);
  }
  w.window.reset();
  return fig;
}

void scenario_long_lines(const fs::path& root, const std::vector<std::size_t>& sizes_kb, bool data, bool model) {
  std::vector<LongLineFigures> all;
  for (bool in_model : {false, true}) {
    if (in_model ? !model : !data) continue;
    for (std::size_t kb : sizes_kb) all.push_back(long_line_case(root, in_model, kb));
  }
  std::printf("\n(e) long lines, longest event / blocked total in s (floor: a bare Tk text's own time)\n");
  std::printf("    %-22s %-21s %-21s %-21s\n", "", "open", "type a space", "solve");
  for (const auto& f : all) {
    std::printf("    %-22s %8.3f / %8.3f   %8.3f / %8.3f   %8.3f / %8.3f\n", f.what.c_str(), f.open_longest,
                f.open_blocked, f.type_longest, f.type_blocked, f.solve_longest, f.solve_blocked);
    if (f.floor)
      std::printf("    %-22s %8.3f              %8.3f              %8.3f (read back)\n", "  floor", f.floor->open,
                  f.floor->type, f.floor->read);
  }
}

// ---------------------------------------------------------------------------
// (f)

// Asks the window's event loop every 50 ms from another thread and keeps the
// longest wait for an answer: whatever holds the main thread (an event, Tk's
// redisplay, X traffic) shows, as to a user who clicks meanwhile.
class Pinger {
 public:
  explicit Pinger(tk::App& app) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, sched = &app.scheduler()] {
      while (!state->stop.load()) {
        const long long sent = monotonic_ns();
        sched->post([state, sent] { state->longest_ns = std::max(state->longest_ns, monotonic_ns() - sent); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~Pinger() { stop(); }
  // The longest wait, in s, once the thread is stopped (pings still queued
  // are answered by the caller serving the loop once more).
  double stop() {
    if (thread_.joinable()) {
      state_->stop = true;
      thread_.join();
    }
    return static_cast<double>(state_->longest_ns) / 1e9;
  }

 private:
  struct State {
    std::atomic<bool> stop{false};
    long long longest_ns = 0;  // main thread only
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Rows of a data editor in view whose shown columns carry colour, and all
// rows in view (the numbers' tag is looked for on each row's last pixel row).
std::pair<int, int> rows_in_view_coloured(tk::App& app, const tk::Widget& text) {
  const long long width = app.call("winfo", "width", text).to_int();
  const long long height = app.call("winfo", "height", text).to_int();
  auto line_of = [](const std::string& index) { return std::stol(index.substr(0, index.find('.'))); };
  const long top = line_of(text.call("index", "@0,0").str());
  const long bottom = line_of(text.call("index", "@0," + std::to_string(height)).str());
  int coloured = 0, rows = 0;
  for (long line = top; line <= bottom; ++line) {
    std::vector<std::string> info = text.call("dlineinfo", std::to_string(line) + ".0").string_list();
    if (info.size() < 5 || std::stol(info[2]) < 200) continue;  // off screen, or too short to be a row
    const std::string y = std::to_string(std::stol(info[1]) + std::stol(info[3]) - 1);
    ++rows;
    coloured += !text.call("tag", "nextrange", "NUMBER", "@0," + y, "@" + std::to_string(width) + "," + y)
                     .string_list()
                     .empty();
  }
  return {coloured, rows};
}

// Tags the last 250 numbers of line `line_no` (its text `line`) of a bare
// text, as the editor colours a long line whose view is at its end.
void tag_last_numbers(tk::App& app, const tk::Widget& bare, long line_no, const std::string& line) {
  std::vector<tk::Arg> words{bare.path(), "tag", "add", "NUMBER"};
  int found = 0;
  for (std::size_t end = line.size(); found < 250 && end > 0;) {
    std::size_t stop = line.find_last_of("0123456789", end - 1);
    if (stop == std::string::npos) break;
    std::size_t start = line.find_last_not_of("0123456789.", stop);
    start = start == std::string::npos ? 0 : start + 1;
    words.emplace_back(std::to_string(line_no) + "." + std::to_string(start));
    words.emplace_back(std::to_string(line_no) + "." + std::to_string(stop + 1));
    ++found;
    end = start;
  }
  app.call_list(words);
  bare.call("tag", "configure", "NUMBER", "-foreground", "#0000ff");
}

struct PhaseFigures {
  double longest_event = 0, longest_ping = 0;
};

// Serves the loop as the window does by itself; the figures of the phase.
PhaseFigures finish_phase(tk::App& app, LoopMonitor& monitor, Pinger& pinger, const std::string& what) {
  PhaseFigures f;
  f.longest_ping = pinger.stop();
  monitor.settle(0.3, 60);
  f.longest_ping = pinger.stop();
  f.longest_event = monitor.longest();
  std::printf("(f) %-40s longest event %7.3f s   longest unanswered ping %7.3f s\n", what.c_str(), f.longest_event,
              f.longest_ping);
  if (g_verbose) monitor.print(("(f) " + what).c_str());
  (void)app;
  return f;
}

// A data file whose array is one dense line of `count` values such as
// 48.17 (about 7 bytes each with the separator): Open, a space typed at the
// line's end with the view there, a Solve with it loaded; against a bare
// Tk text holding the same line, untagged and with 250 ranges tagged
// around its view.
void scenario_dense_line(const fs::path& root, int count) {
  const fs::path dir = root / "dense";
  fs::create_directories(dir);
  fs::current_path(dir);
  std::string line = "v = [";
  for (int i = 0; i < count; ++i) {
    if (i) line += ", ";
    line += std::to_string(1 + (i * 37) % 97) + "." + std::to_string(10 + (i * 53) % 90);
  }
  line += "];";
  const std::string model =
      "int n = ...;\nfloat v[1..n] = ...;\ndvar float+ x;\nminimize x * sum(i in 1..n) v[i];\n"
      "subject to {\n  least: x >= 1;\n}\n";
  const std::string data = "n = " + std::to_string(count) + ";\n" + line + "\n";
  write_file(dir / "dense.mod", model);
  write_file(dir / "dense.dat", data);
  std::printf("\n(f) dense line: %d values, %zu bytes on line 2 of the data file\n", count, line.size());

  tk::App app;
  LoopMonitor setup(app);
  Window w = window_with_files_queued(app, dir, setup, "dense.mod", "dense.dat");
  studio::RAZAZU& win = *w.window;
  setup.run("open_model", [&] { win.open_model(); });
  setup.settle(1.0, 60);

  PhaseFigures open, type, solve;
  {
    LoopMonitor m(app);
    Pinger p(app);
    m.run("open_data (read, insert, colouring)", [&] { win.open_data(); });
    m.settle(1.5, 600);
    open = finish_phase(app, m, p, "open");
  }
  const tk::Widget& text = win.data_text;
  win.editor_notebook.call("select", win.data_frame);
  text.call("mark", "set", "insert", "2.end");
  text.call("see", "insert");
  setup.settle(1.0, 600);
  {
    LoopMonitor m(app);
    Pinger p(app);
    m.serve_for(0.2);
    m.run("key press and release (text insert and its bindings)", [&] {
      app.call("focus", "-force", text);
      app.event_generate(text, "<KeyPress-space>");
      app.event_generate(text, "<KeyRelease-space>");
    });
    m.serve_for(1.0);
    m.serve_until([&] { return win._colouring_passes.empty(); }, 600);
    m.settle(1.0, 600);
    type = finish_phase(app, m, p, "type a space at the line's end");
  }
  {
    LoopMonitor m(app);
    Pinger p(app);
    m.serve_for(0.2);
    m.run("run_model (start)", [&] { win.run_model(); });
    const bool finished = m.serve_until([&] { return !win._active_operation; }, 600);
    m.settle(1.0, 600);
    solve = finish_phase(app, m, p, std::string("solve (") + (finished ? "result shown" : "NOT FINISHED") + ")");
  }
  for (const auto& box : w.boxes->shown()) std::printf("    message box: %s\n", box.message.c_str());

  // The floor: a bare text of the editors' font and size, the view at the
  // line's end, a key typed there (with its redisplay).
  auto bare_key = [&](bool tagged) {
    tk::Widget top = app.create("toplevel", app.root());
    tk::Widget bare = app.create("text", top,
                                 {"-wrap", "none", "-undo", 1, "-font", text.call("cget", "-font").str(), "-width",
                                  text.call("cget", "-width").str(), "-height", text.call("cget", "-height").str()});
    app.call("pack", bare, "-fill", "both", "-expand", 1);
    bare.call("insert", "1.0", data);
    bare.call("mark", "set", "insert", "2.end");
    bare.call("see", "insert");
    app.update();
    if (tagged) {
      tag_last_numbers(app, bare, 2, line);
      app.update();
    }
    app.call("focus", "-force", bare);
    std::vector<double> keys;
    for (int k = 0; k < 5; ++k) {
      auto start = Clock::now();
      app.event_generate(bare, "<KeyPress-space>");
      app.update();
      keys.push_back(seconds_since(start));
    }
    top.destroy();
    app.update();
    return median(keys);
  };
  const double floor_plain = bare_key(false), floor_tagged = bare_key(true);
  std::printf("(f) bare Tk text, a key at the line's end: untagged %.3f s, 250 ranges tagged around the view %.3f s\n",
              floor_plain, floor_tagged);
  std::printf("\n(f) dense line, longest event / longest unanswered ping in s\n");
  std::printf("    open %.3f / %.3f   type a space %.3f / %.3f   solve %.3f / %.3f   floor (a key) %.3f, tagged %.3f\n",
              open.longest_event, open.longest_ping, type.longest_event, type.longest_ping, solve.longest_event,
              solve.longest_ping, floor_plain, floor_tagged);
  w.window.reset();
}

// Scrolling up and down with the view at the right end: 60 rows of 400
// values (each row coloured only around its view), then a 1 MB line among
// short ones. A step every 20 ms, as a held key or the wheel gives them.
void scenario_scroll(const fs::path& root) {
  const fs::path dir = root / "scroll";
  fs::create_directories(dir);
  fs::current_path(dir);
  std::string rows = "v = [\n";
  for (int r = 0; r < 60; ++r) {
    rows += "[";
    for (int i = 0; i < 400; ++i) rows += (i ? ", " : "") + std::to_string(1 + (r * 7 + i * 37) % 97);
    rows += "],\n";
  }
  rows += "];\n";
  int n = 0;
  std::string filler;
  for (int i = 0; i < 80; ++i) filler += "// row " + std::to_string(i) + "\n";
  const std::string mb = "n = 0;\n" + filler + long_array_line(1 << 20, &n) + "\n" + filler;
  write_file(dir / "rows.dat", rows);
  write_file(dir / "mb.dat", mb);

  tk::App app;
  LoopMonitor setup(app);
  Window w = make_window(app, dir, setup);
  studio::RAZAZU& win = *w.window;
  setup.settle(0.3, 10);
  win.editor_notebook.call("select", win.data_frame);
  const tk::Widget& text = win.data_text;
  for (const char* file : {"rows.dat", "mb.dat"}) {
    w.dialogs->push_open((dir / file).string());
    setup.run("open_data", [&] { win.open_data(); });
    setup.settle(1.5, 600);
    const bool is_rows = std::string(file) == "rows.dat";
    text.call("yview", "moveto", 0);
    if (!is_rows) text.call("see", "82.0");
    text.call("xview", "moveto", 1.0);
    setup.settle(1.0, 600);
    if (is_rows) {
      // Down 25 lines at once, as Find's jump would, then a second to colour.
      text.call("yview", "scroll", 25, "units");
      LoopMonitor m(app);
      m.serve_for(1.0);
      auto [coloured, in_view] = rows_in_view_coloured(app, text);
      std::printf("\n(f) rows of 400 values at their right end, 25 lines down: %d of %d rows in view coloured\n",
                  coloured, in_view);
    }
    LoopMonitor m(app);
    Pinger p(app);
    for (int pass = 0; pass < 2; ++pass) {
      for (int step = 0; step < 40; ++step) {
        m.run("yview scroll", [&] { text.call("yview", "scroll", pass == 0 ? 1 : -1, "units"); });
        m.serve_for(0.020);
      }
    }
    finish_phase(app, m, p, is_rows ? "scroll 60 rows of 400 values" : "scroll past a 1 MB line");

    // The floor: a bare text of the same size holding the same text, every
    // long line tagged at its end, scrolled the same way; the longest step
    // with its redisplay.
    const std::string& content = is_rows ? rows : mb;
    tk::Widget top = app.create("toplevel", app.root());
    tk::Widget bare = app.create("text", top,
                                 {"-wrap", "none", "-undo", 1, "-font", text.call("cget", "-font").str(), "-width",
                                  text.call("cget", "-width").str(), "-height", text.call("cget", "-height").str()});
    app.call("pack", bare, "-fill", "both", "-expand", 1);
    bare.call("insert", "1.0", content);
    long line_no = 1;
    for (std::size_t at = 0; at < content.size(); ++line_no) {
      std::size_t end = content.find('\n', at);
      if (end == std::string::npos) end = content.size();
      if (end - at > 1000) tag_last_numbers(app, bare, line_no, content.substr(at, end - at));
      at = end + 1;
    }
    if (!is_rows) bare.call("see", "82.0");
    bare.call("xview", "moveto", 1.0);
    app.update();
    double floor = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (int step = 0; step < 40; ++step) {
        auto start = Clock::now();
        bare.call("yview", "scroll", pass == 0 ? 1 : -1, "units");
        app.update();
        floor = std::max(floor, seconds_since(start));
      }
    }
    top.destroy();
    app.update();
    std::printf("(f) %-40s longest step %7.3f s\n", "  floor: a bare Tk text, the same scroll", floor);
  }
  w.window.reset();
}

// ---------------------------------------------------------------------------
// (d): child roles print "ready" at the first idle moment with "." mapped,
// then "drawn" and the monotonic clock once the window is laid out (the
// side panels at their start-up width) and Tk has served every event and
// the X server has done every request (update); the window role then prints
// the milliseconds until its sessions list holds the expected rows.

void print_drawn(tk::App& app) {
  app.update();
  std::printf("drawn %lld\n", monotonic_ns());
  std::fflush(stdout);
}

void when_first_idle_mapped(tk::App& app, std::function<void()> ready) {
  auto check = std::make_shared<std::function<void()>>();
  *check = [&app, ready = std::move(ready), weak = std::weak_ptr(check)] {
    if (app.call("winfo", "ismapped", ".").to_bool()) {
      app.scheduler().after_idle(ready);
    } else if (auto again = weak.lock()) {
      app.scheduler().after(1, [again] { (*again)(); });
    }
  };
  app.scheduler().after(0, [check] { (*check)(); });
}

int window_role(std::span<char* const> args) {
  const long long expected_rows = args.empty() ? 0 : std::atoll(args[0]);
  tk::App app;
  studio::RAZAZU* window = nullptr;
  when_first_idle_mapped(app, [&] {
    std::printf("ready\n");
    std::fflush(stdout);
    const long long ready = monotonic_ns();
    auto drawn = std::make_shared<bool>(false);
    auto settle = std::make_shared<std::function<void()>>();
    *settle = [&, ready, drawn, weak = std::weak_ptr(settle)] {
      const int width = window->_initial_genai_panel_width;
      if ((window->genai_panel.winfo_int("width") == width &&
           window->genai_sessions_panel.winfo_int("width") == width) ||
          monotonic_ns() - ready > 2'000'000'000LL) {
        print_drawn(app);
        *drawn = true;
      } else if (auto again = weak.lock()) {
        app.scheduler().after(1, [again] { (*again)(); });
      }
    };
    (*settle)();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&, ready, drawn, weak = std::weak_ptr(poll)] {
      long long rows = window->request_listbox.call("size").to_int();
      if (*drawn && (rows >= expected_rows || monotonic_ns() - ready > 10'000'000'000LL)) {
        std::printf("complete %.1f %lld\n", (monotonic_ns() - ready) / 1e6, rows);
        std::fflush(stdout);
        app.root().destroy();
      } else if (auto again = weak.lock()) {
        app.scheduler().after(2, [again] { (*again)(); });
      }
    };
    (*poll)();
  });
  studio::RAZAZU ide(app);  // the program's own construction (program.cpp)
  window = &ide;
  app.mainloop();
  return 0;
}

int bare_role(std::span<char* const>) {
  tk::App app;
  tk::Widget notebook = app.create("ttk::notebook", app.root());
  tk::Widget text = app.create("text", notebook);
  notebook.call("add", text, "-text", "Model");
  app.call("pack", notebook, "-fill", "both", "-expand", 1);
  when_first_idle_mapped(app, [&] {
    std::printf("ready\n");
    print_drawn(app);
    std::printf("complete 0 0\n");
    std::fflush(stdout);
    app.root().destroy();
  });
  app.mainloop();
  return 0;
}

struct StartupSample {
  double ready_ms = -1, drawn_ms = -1, complete_ms = -1;  // -1: the child never said so
  long long rows = 0;
};

using Environment = std::map<std::string, std::optional<std::string>>;

// Starts argv with cwd `dir` and the extra environment; the time until the
// child prints "ready", and what its "complete" line says.
StartupSample spawn_and_time(const std::vector<std::string>& argv, const fs::path& dir, const Environment& env) {
  StartupSample sample;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return sample;
  mavrek::runtime::SpawnOptions options;
  options.env = env;
  options.working_dir = dir.string();
  options.search_path = false;
  options.descriptors.emplace_back(fds[1], 1);
  pid_t pid = 0;
  const long long start = monotonic_ns();
  try {
    pid = mavrek::runtime::spawn_process(argv, options);
  } catch (const std::system_error&) {
    close(fds[0]);
    close(fds[1]);
    return sample;
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<std::size_t>(got));
    if (sample.ready_ms < 0 && text.find("ready\n") != std::string::npos) {
      sample.ready_ms = (monotonic_ns() - start) / 1e6;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long long drawn_ns = 0;
  if (auto at = text.find("drawn ");
      at != std::string::npos && std::sscanf(text.c_str() + at, "drawn %lld", &drawn_ns) == 1) {
    sample.drawn_ms = (drawn_ns - start) / 1e6;
  }
  if (auto at = text.find("complete "); at != std::string::npos) {
    std::sscanf(text.c_str() + at, "complete %lf %lld", &sample.complete_ms, &sample.rows);
  }
  return sample;
}

// One figure over the start-up runs: the samples that came, and how many
// runs gave none, so that a failed run never pulls a median down.
struct Series {
  std::vector<double> ms;
  int failed = 0;

  void add(double sample_ms) {
    if (sample_ms < 0) ++failed;
    else ms.push_back(sample_ms);
  }
  double median_ms() const { return median(ms); }
  std::string failures() const {
    return failed ? "  [" + std::to_string(failed) + " failed, left out]" : std::string();
  }
};

void scenario_startup(const fs::path& root, const fs::path& history_dir, int runs) {
  // This process stays a client of the X server while the samples come and
  // go: a server left without clients resets, and its next client then waits
  // for the keyboard map to be compiled again (an xkbcomp run per sample).
  tk::App connection(tk::AppOptions{.withdraw_root = true});
  const fs::path session_file = history_dir / std::string(studio::SESSION_FILE_NAME);
  studio::OutputSessionStore store;
  {
    mavrek::logging::Logger& log = mavrek::logging::Logger::get("window_scenarios_bench");
    auto read = studio::read_session_file(session_file, log, std::chrono::system_clock::now());
    if (read.document) studio::restore_store(*read.document, store);
  }
  const long long rows = static_cast<long long>(store._output_session_ids.size());
  std::printf("\n(d) start-up in a folder whose session file holds %lld sessions (%.1f MB)\n", rows,
              file_size_or_zero(session_file) / 1e6);

  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string marker(tk::kChildRoleMarker);
  fs::path wish_script = root / "bare.tcl";
  write_file(wish_script,
             "ttk::notebook .n\ntext .n.t\n.n add .n.t -text Model\npack .n -fill both -expand 1\n"
             "proc check {} {\n  if {[winfo ismapped .]} {\n"
             "    after idle {puts ready; puts {complete 0 0}; flush stdout; exit}\n"
             "  } else { after 1 check }\n}\nafter 0 check\n");
  const bool have_wish = fs::exists("/usr/bin/wish");
  const Environment env{{"XDG_CONFIG_HOME", (root / "startup_cfg").string()}};
  fs::create_directories(root / "startup_cfg");
  // A folder with no session file: the window's start-up on its own.
  fs::create_directories(root / "empty");

  Series window_ms, empty_ms, bare_ms, wish_ms, complete_ms;
  Series window_drawn_ms, empty_drawn_ms, bare_drawn_ms;
  std::optional<long long> fewest_listed;
  for (int i = 0; i < runs; ++i) {
    StartupSample s = spawn_and_time({exe, marker, "scenario-window", std::to_string(rows)}, history_dir, env);
    window_ms.add(s.ready_ms);
    window_drawn_ms.add(s.drawn_ms);
    complete_ms.add(s.complete_ms);
    if (s.complete_ms >= 0) fewest_listed = std::min(fewest_listed.value_or(s.rows), s.rows);
    StartupSample empty = spawn_and_time({exe, marker, "scenario-window", "0"}, root / "empty", env);
    empty_ms.add(empty.ready_ms);
    empty_drawn_ms.add(empty.drawn_ms);
    StartupSample bare = spawn_and_time({exe, marker, "scenario-bare"}, root / "empty", env);
    bare_ms.add(bare.ready_ms);
    bare_drawn_ms.add(bare.drawn_ms);
    if (have_wish) wish_ms.add(spawn_and_time({"/usr/bin/wish", wish_script.string()}, root, env).ready_ms);
  }
  const double bare = bare_ms.median_ms();
  const double wish = wish_ms.median_ms();
  std::printf("(d) start-up to the first idle loop with the window mapped, median of %d (interleaved):\n", runs);
  std::printf("    bare Tk window, this binary   %7.1f ms%s\n", bare, bare_ms.failures().c_str());
  if (have_wish) std::printf("    bare Tk window, wish          %7.1f ms%s\n", wish, wish_ms.failures().c_str());
  std::printf("    window, no session file       %7.1f ms  (%.2fx this binary's bare window)%s\n", empty_ms.median_ms(),
              empty_ms.median_ms() / bare, empty_ms.failures().c_str());
  std::printf("    window, with the history      %7.1f ms  (%.2fx this binary's bare window", window_ms.median_ms(),
              window_ms.median_ms() / bare);
  if (have_wish) std::printf(", %.2fx wish", window_ms.median_ms() / wish);
  std::printf(")%s\n", window_ms.failures().c_str());
  std::printf("    history complete (%s of %lld rows listed, fewest of the runs) %.1f ms after the map (median)%s\n",
              fewest_listed ? std::to_string(*fewest_listed).c_str() : "-", rows, complete_ms.median_ms(),
              complete_ms.failures().c_str());
  const double bare_drawn = bare_drawn_ms.median_ms();
  std::printf(
      "(d) start-up until laid out and drawn (side panels at their width, every event served, the X server "
      "synced), median of %d:\n",
      runs);
  std::printf("    bare Tk window, this binary   %7.1f ms%s\n", bare_drawn, bare_drawn_ms.failures().c_str());
  std::printf("    window, no session file       %7.1f ms  (%.2fx)%s\n", empty_drawn_ms.median_ms(),
              empty_drawn_ms.median_ms() / bare_drawn, empty_drawn_ms.failures().c_str());
  std::printf("    window, with the history      %7.1f ms  (%.2fx)%s\n", window_drawn_ms.median_ms(),
              window_drawn_ms.median_ms() / bare_drawn, window_drawn_ms.failures().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  studio::register_solver_child_role();
  tk::register_child_role("scenario-window", window_role);
  tk::register_child_role("scenario-bare", bare_role);
  // A role ends as the program does, without running static destructors:
  // model discovery may still be starting the HTTP stack on a worker when
  // a start-up sample closes its window, and the crypto library's exit
  // handler would tear it down under that worker.
  if (auto code = tk::dispatch_child_role(argc, argv)) tk::exit_now(*code);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "window_scenarios_bench needs a display (try: xvfb-run -a %s)\n", argv[0]);
    return 1;
  }

  std::string only = "abcdef";
  std::vector<std::size_t> line_kb{35, 100, 1024};
  std::string kinds = "data,model";
  int transport = 300, sessions = 20, startup_runs = 11, dense = 9000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      g_verbose = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    else if (std::strcmp(argv[i], "--transport") == 0) transport = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--sessions") == 0) sessions = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--startup-runs") == 0) startup_runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--kinds") == 0) kinds = argv[i + 1];
    else if (std::strcmp(argv[i], "--dense") == 0) dense = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--lines") == 0) {
      line_kb.clear();
      for (const char* p = argv[i + 1]; *p;) {
        char* end = nullptr;
        long kb = std::strtol(p, &end, 10);
        if (end == p) break;
        if (kb > 0) line_kb.push_back(static_cast<std::size_t>(kb));
        p = *end == ',' ? end + 1 : end;
      }
    }
    ++i;
  }
  auto wants = [&](char c) { return only.find(c) != std::string::npos; };

  char dir_template[] = "/tmp/window_scenarios_bench_XXXXXX";
  if (!::mkdtemp(dir_template)) return 1;
  const fs::path root(dir_template);
  const fs::path solve_dir = root / "solve";

  if (wants('a') || wants('b')) scenario_open_and_type(root);
  if (wants('c')) {
    scenario_solve(solve_dir, transport, sessions);
  } else if (wants('d')) {
    fs::create_directories(solve_dir);
    write_history(solve_dir, sessions, kSnapshotBytes,
                  mavrek::read_text_file(fs::path(OSTREL_EXAMPLES_DIR) / "transportation.mod"));
  }
  if (wants('d')) scenario_startup(root, solve_dir, startup_runs);
  if (wants('f')) {
    scenario_dense_line(root, dense);
    scenario_scroll(root);
  }
  if (wants('e'))
    scenario_long_lines(root, line_kb, kinds.find("data") != std::string::npos,
                        kinds.find("model") != std::string::npos);

  fs::current_path("/");
  fs::remove_all(root);
  std::fflush(stdout);
  tk::exit_now(0);
}
