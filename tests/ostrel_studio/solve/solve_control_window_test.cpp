// Solve control in the window: the operation slot, the solve command with a
// scripted solver child, polling and the result display, stop and
// interrupt, the elapsed-time display and the explanation after a solve.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_provider.h"
#include "mavrek/assistant/genai.h"
#include "mavrek/assistant/providers.h"
#include "mavrek/base/errors.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/editors/find_dialog.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/window_fixture.h"
#include "support/thread_start_limit.h"

namespace ostrel::studio::testing {
namespace {

using mavrek::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The scripted solver: the model file's first word says what it does.
int scripted_solver(std::span<char* const> args) {
  std::string mode;
  if (!args.empty()) std::ifstream(args[0]) >> mode;
  if (mode == "exit") ::_exit(0);
  if (mode == "ignore_term") {
    ::signal(SIGTERM, SIG_IGN);
    std::ofstream("term_ignored") << "set";  // the test stops the child only now
  }
  // Another program's write between the window's and this child's read.
  if (mode == "changes_model" || mode == "changes_data") {
    std::ofstream(args[mode == "changes_model" ? 0 : 1], std::ios::app) << " changed";
  }
  if (mode == "removes_data") std::remove(args[1]);
  return solve_files_in_child(
      args,
      [&](const SolvedFiles&) -> Value {
        if (mode == "optimal" || mode.starts_with("changes_")) {
          return Value::map({{"solution", Value::map({{"x", 3}, {"y", 1.5}})},
                             {"objective_value", 4.5},
                             {"status", "OPTIMAL"},
                             {"stats", Value::map({{"MIPGap", Value()}, {"Runtime", 0.25}})},
                             {"message", "Solved on the test runtime"}});
        }
        if (mode == "bare") {
          return Value::map({{"objective_value", Value()}, {"stats", Value::list({1, "a"})}, {"message", ""}});
        }
        if (mode == "infeasible") return Value::map({{"status", "INFEASIBLE"}, {"stats", Value::map()}});
        if (mode == "large") {
          std::vector<Value::Entry> solution;
          for (int k = 0; k < 30000; ++k) solution.emplace_back("x[" + std::to_string(k) + "]", k * 0.5);
          return Value::map({{"solution", Value::map(std::move(solution))}, {"status", "OPTIMAL"}});
        }
        if (mode == "raise") throw mavrek::SemanticError("Data missing for 'n'");
        std::this_thread::sleep_for(60s);  // "sleep", "ignore_term"
        return Value();
      },
      "scripted(" + mode + ")");
}
const tk::ChildRoleRegistration kScriptedSolver("scripted-solver", scripted_solver);

// A process (or process group, negative) that is gone, zombies included.
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Waits until `done` holds; false after a time-out far beyond any real wait.
template <class P>
bool wait_until(P done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  return done();
}

// Lowers the limit of open descriptors so that one more is free and no pair:
// a single file still opens, a pipe no longer does.
class OneFreeDescriptor {
 public:
  OneFreeDescriptor() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int free_seen = 0;
    rlim_t limit = 0;
    for (int fd = 0; free_seen < 2; ++fd) {
      if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ++free_seen;
      limit = static_cast<rlim_t>(fd);
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;  // below the second free descriptor
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~OneFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

class SolveTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_manual_clock();
  }
  RazazuOptions solve_options() {
    RazazuOptions o = options();
    o.solver_role = "scripted-solver";
    o.generative_feedback = [this](const Value& prompt, const std::string& model_path, const std::string& data_path,
                                   const std::optional<std::string>& model_name,
                                   const std::optional<std::string>& provider, const mavrek::genai::Progress&) {
      return feedback_(prompt, model_path, data_path, model_name, provider, {});
    };
    return o;
  }
  RAZAZU& make_solver() { return make(solve_options()); }
  // Writes a file where it is (the inode stays), as another program would.
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const std::filesystem::path& p) { return mavrek::read_utf8_file(p.string()); }
  // A model and its data written and opened in the editors: their paths.
  std::pair<std::filesystem::path, std::filesystem::path> open_files(RAZAZU& w, tk::ScriptedFileDialogs& dialogs,
                                                                     const std::string& model_text,
                                                                     const std::string& data_text) {
    const std::filesystem::path model = dir_ / "transportation.mod", data = dir_ / "transportation.dat";
    write(model, model_text);
    write(data, data_text);
    dialogs.push_open(model.string());
    w.open_model();
    dialogs.push_open(data.string());
    w.open_data();
    return {model, data};
  }
  void type(RAZAZU& w, const std::string& model, const std::string& data = "") {
    for (auto [text, content] : {std::pair{w.model_text, model}, std::pair{w.data_text, data}}) {
      text.configure({"-state", "normal"});
      text.call("delete", "1.0", "end");
      text.call("insert", "1.0", content);
    }
  }
  // Polls (as the event loop would) until the run's operation has ended.
  void run_to_end(RAZAZU& w) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (w._active_operation && std::chrono::steady_clock::now() < deadline) {
      sched_->advance(100);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(w._active_operation, nullptr) << "the run did not end";
  }
  // Runs the hand-backs of worker threads until `done` holds.
  template <class P>
  void run_posts_until(P done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      sched_->run_posted();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(done());
  }
  std::string transcript(RAZAZU& w, const std::string& id) { return w._output_sessions[id]; }
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (const auto& b : boxes_->shown()) out.push_back(b.title + ": " + b.message);
    return out;
  }
  std::shared_ptr<_ForegroundOperation> start(RAZAZU& w, const std::string& kind, const std::string& label) {
    return w._start_foreground_operation({.kind = kind, .label = label, .header = label + ": go", .status = label});
  }

  mavrek::genai::Operation feedback_ = [](auto&&...) { return Value::map({{"feedback", "Plainly put."}}); };
};

// A result of many variables is shown and saved in one step: writing the
// session file once per variable made the window stall for minutes.
TEST_F(SolveTest, LargeResultIsShownWhole) {
  RAZAZU& w = make_solver();
  w.solver.set("scipy");
  type(w, "large");
  w.run_model();
  const std::string id = w._active_operation->session_id;
  run_to_end(w);
  const std::string text = transcript(w, id);
  EXPECT_THAT(text, HasSubstr("Solution:\n  x[0]: 0.0\n  x[1]: 0.5\n"));
  EXPECT_THAT(text, HasSubstr("  x[29999]: 14999.5\n"));
  settle_output_pane();
  EXPECT_EQ(w.output_text.call("get", "1.0", "end-1c").str(), text);
  settle_session_file();
  EXPECT_THAT(mavrek::read_text_file(w._session_file_path()), HasSubstr("x[29999]: 14999.5"));
}

// A run file another program changes after the window wrote it: the
// child's outcome is of other bytes than the run's snapshot holds, and is
// not shown; the words name the file.
TEST_F(SolveTest, AnOutcomeOfBytesTheWindowDidNotWriteIsNotShown) {
  RAZAZU& w = make_solver();
  for (const auto& [mode, name] : {std::pair{"changes_model", "temp_model.mod"}, {"changes_data", "temp_data.dat"}}) {
    SCOPED_TRACE(mode);
    type(w, mode);
    w.run_model();
    ASSERT_TRUE(w._active_operation);
    const std::string id = w._active_operation->session_id;
    run_to_end(w);
    EXPECT_EQ(transcript(w, id), "Solve: Solving model...\n\nError:\n'" + std::string(name) +
                                     "' was changed by another program while it was solved: nothing was solved. "
                                     "Solve again.\n");
    EXPECT_EQ(w.status_var.get(), "Error running model");
    EXPECT_EQ(w._get_output_session_artifacts(id).at("model_text"), mode);
  }
}

// A run file the child cannot read: its own error, naming that file, is
// shown, not words about another program's change.
TEST_F(SolveTest, ARunFileTheChildCannotReadIsNamedInItsOwnWords) {
  RAZAZU& w = make_solver();
  type(w, "removes_data");
  w.run_model();
  ASSERT_TRUE(w._active_operation);
  const std::string id = w._active_operation->session_id;
  run_to_end(w);
  const std::string data = (dir_ / "tmp" / "temp_data.dat").string();
  EXPECT_THAT(transcript(w, id),
              StartsWith("Solve: Solving model...\n\nError:\n[Errno 2] No such file or directory: '" + data +
                         "'\n\nTraceback (most recent call last):\n"));
  EXPECT_THAT(transcript(w, id), ::testing::Not(HasSubstr("changed by another program")));
  EXPECT_EQ(w.status_var.get(), "Error running model");
}

TEST_F(SolveTest, ResultsAreShownPieceByPieceInTheRunsSession) {
  RAZAZU& w = make_solver();
  w.solver.set("scipy");
  type(w, "optimal\n\n");
  w.run_menu.call("invoke", 0);  // "Solve Model"
  ASSERT_TRUE(w._active_operation);
  const std::string id = w._active_operation->session_id;
  EXPECT_EQ(w.run_menu.call("entrycget", 0, "-label").str(), "Stop Model");
  EXPECT_EQ(w.model_text.cget("-state"), "disabled");
  EXPECT_EQ(w.status_message_var.get(), "Solving model...");
  EXPECT_EQ(w.status_runtime_var.get(), "Elapsed 00:00:00");
  run_to_end(w);
  EXPECT_EQ(transcript(w, id),
            "Solve: Solving model...\n"
            "\nSolver: scipy\n"
            "\nStatus: OPTIMAL\n"
            "Objective: 4.5\n"
            "Solution:\n  x: 3\n  y: 1.5\n"
            "\nSolver Statistics (from 'stats' field):\n  MIPGap: None\n  Runtime: 0.25\n"
            "Message: Solved on the test runtime\n");
  EXPECT_EQ(w.status_message_var.get(), "Solved on the test runtime");
  EXPECT_EQ(w.status_runtime_var.get(), "");
  EXPECT_EQ(w.run_menu.call("entrycget", 0, "-label").str(), "Solve Model");
  EXPECT_EQ(w.model_text.cget("-state"), "normal");
  EXPECT_EQ(w._solver_process, nullptr);
  // The run's files: tmp/, the editor's text less its own final line feed.
  std::ifstream in(dir_ / "tmp" / "temp_model.mod");
  std::stringstream model;
  model << in.rdbuf();
  EXPECT_EQ(model.str(), "optimal\n\n");
  EXPECT_EQ(w._current_solver_choice, "scipy");

  // No status, a None objective, stats that are not a map, an empty message.
  type(w, "bare");
  w.run_model();
  const std::string bare = w._active_operation->session_id;
  run_to_end(w);
  EXPECT_EQ(transcript(w, bare),
            "Solve: Solving model...\n\nSolver: scipy\n\nStatus: UNKNOWN\n"
            "\nSolver Statistics (from 'stats' field):\n[1, 'a']\nMessage: \n");
  EXPECT_EQ(w.status_message_var.get(), "Done");  // an empty message: the status, here none
}

// Another program rewrites the data file between two solves: the solve
// never writes over it unasked, and runs what the editor then shows.
TEST_F(SolveTest, ASolveNeverWritesOverAFileAnotherProgramChanged) {
  auto dialogs = std::make_shared<tk::ScriptedFileDialogs>();
  app_->services().file_dialogs = dialogs;
  RAZAZU& w = make_solver();
  auto inode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto [model, data] = open_files(w, *dialogs, "optimal\nint n = ...;\n", "n = 4;\n");
  press_key(w.data_text, "<Control-r>");
  run_to_end(w);

  // Nothing typed: the editor takes the new data, the file keeps it, and
  // the solve runs it.
  write(data, "n = 7;\n");
  const auto data_inode = inode(data);
  press_key(w.data_text, "<Control-r>");
  ASSERT_TRUE(w._active_operation);
  const std::string id = w._active_operation->session_id;
  run_to_end(w);
  EXPECT_EQ(read(data), "n = 7;\n");
  EXPECT_EQ(inode(data), data_inode);
  EXPECT_EQ(app().text_get(w.data_text), "n = 7;\n");
  EXPECT_EQ(w._get_output_session_artifacts(id).at("data_text"), "n = 7;");
  EXPECT_THAT(transcript(w, id),
              StartsWith("Solve: Solving model...\n\n'transportation.dat' was changed by another program: the "
                         "editor now shows its new text.\n\nSolver: "));
  EXPECT_THAT(transcript(w, id), HasSubstr("Status: OPTIMAL"));
  EXPECT_TRUE(boxes_->shown().empty());

  // A line typed, and the file rewritten again: the question before
  // anything; No writes nothing, runs nothing and opens no session.
  w.data_text.call("insert", "end", "m = 1;\n");
  const std::string mine = app().text_get(w.data_text);
  write(data, "n = 9;\n");
  const auto sessions = w._output_session_ids;
  boxes_->push_reply("no");
  press_key(w.data_text, "<Control-r>");
  EXPECT_THAT(boxes(), ::testing::ElementsAre("File Changed: 'transportation.dat' was changed by another program "
                                              "since it was opened. Write the editor's text over it?"));
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_EQ(w._solver_process, nullptr);
  EXPECT_EQ(w._output_session_ids, sessions);
  EXPECT_EQ(read(data), "n = 9;\n");
  EXPECT_EQ(app().text_get(w.data_text), mine);

  // Yes writes the editor's text and solves it.
  boxes_->clear();
  boxes_->push_reply("yes");
  press_key(w.data_text, "<Control-r>");
  ASSERT_TRUE(w._active_operation);
  run_to_end(w);
  EXPECT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(read(data), mine);
}

// Message boxes that let another program act while a question is up.
class BoxesWithAnAside final : public tk::MessageBoxes {
 public:
  explicit BoxesWithAnAside(std::shared_ptr<tk::MessageBoxes> inner) : inner_(std::move(inner)) {}
  std::string show(const tk::MessageBoxRequest& request) override {
    if (auto act = std::exchange(aside, nullptr)) act();
    return inner_->show(request);
  }
  std::function<void()> aside;

 private:
  std::shared_ptr<tk::MessageBoxes> inner_;
};

// The file changes again while the question is up: Yes was to the bytes
// asked about, so the solve's write asks again, and No ends the run with
// nothing written, in the status bar and the run's transcript. Solve &
// Explain's transcript says when an editor took its file's new text.
TEST_F(SolveTest, AChangeWhileTheQuestionIsUpIsAskedAboutAgainAtTheWrite) {
  auto dialogs = std::make_shared<tk::ScriptedFileDialogs>();
  app_->services().file_dialogs = dialogs;
  auto racing = std::make_shared<BoxesWithAnAside>(boxes_);
  app_->services().message_boxes = racing;
  RAZAZU& w = make_solver();
  const auto [model, data] = open_files(w, *dialogs, "optimal\nint n = ...;\n", "n = 4;\n");

  w.data_text.call("insert", "end", "m = 1;\n");
  write(data, "n = 9;\n");
  racing->aside = [&] { write(data, "n = 10;\n"); };
  boxes_->push_reply("yes");
  boxes_->push_reply("no");
  press_key(w.data_text, "<Control-r>");
  const std::string question =
      "File Changed: 'transportation.dat' was changed by another program since it was opened. Write the editor's "
      "text over it?";
  EXPECT_THAT(boxes(), ::testing::ElementsAre(question, question));
  EXPECT_EQ(read(data), "n = 10;\n");
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_EQ(w._solver_process, nullptr);
  const std::string nothing = "Nothing was written: 'transportation.dat' was changed by another program.";
  EXPECT_EQ(w.status_var.get(), nothing);
  ASSERT_TRUE(w._current_output_session_id);
  EXPECT_EQ(transcript(w, *w._current_output_session_id), "Solve: Solving model...\n\n" + nothing + "\n");

  // An unchanged editor takes the file's new text; Solve & Explain's run
  // says so in its transcript, as a plain solve does.
  w.data_text.call("delete", "1.0", "end");
  w.data_text.call("insert", "end", "n = 10;\n");
  boxes_->clear();
  boxes_->push_reply("yes");
  press_key(w.data_text, "<Control-r>");
  run_to_end(w);
  ASSERT_EQ(read(data), "n = 10;\n");
  write(data, "n = 11;\n");
  boxes_->clear();
  w._genai_solve_and_explain();
  ASSERT_TRUE(w._active_operation);
  const std::string id = w._active_operation->session_id;
  run_to_end(w);
  EXPECT_THAT(transcript(w, id),
              StartsWith("Solve: Solving model...\n\n'transportation.dat' was changed by another program: the "
                         "editor now shows its new text.\n\nSolver: "));
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_EQ(read(data), "n = 11;\n");
}

TEST_F(SolveTest, ErrorsAndAChildThatEndsWithoutAMessage) {
  RAZAZU& w = make_solver();
  type(w, "raise");
  w.run_model();
  std::string id = w._active_operation->session_id;
  run_to_end(w);
  EXPECT_THAT(transcript(w, id), StartsWith("Solve: Solving model...\n\nError:\nData missing for 'n'\n\n"));
  EXPECT_THAT(transcript(w, id), ::testing::EndsWith("SemanticError: Data missing for 'n'\n\n"));
  EXPECT_EQ(w.status_message_var.get(), "Error running model");

  type(w, "exit");
  w.run_model();
  id = w._active_operation->session_id;
  ASSERT_TRUE(w._solver_process->join(5s));
  w._tick_run_timer();  // a tick after the child's end clears the display
  EXPECT_EQ(w.status_runtime_var.get(), "");
  EXPECT_EQ(w._run_timer_after_id, tk::kNoTimer);
  run_to_end(w);
  EXPECT_EQ(transcript(w, id), "Solve: Solving model...\n\nError: Solver process terminated unexpectedly.\n");
  EXPECT_EQ(w.status_message_var.get(), "Error: Solver process terminated.");
  EXPECT_EQ(w.run_menu.call("entrycget", 0, "-label").str(), "Solve Model");
}

TEST_F(SolveTest, EarlyEndsFinishTheOperation) {
  RAZAZU& w = make_solver();
  std::ofstream("given.dat") << "n = ;";
  struct Case {
    std::string model, data, status;
    std::optional<std::string> data_file;  // a data file on disk: the text is parsed first
  };
  for (const Case& c :
       {Case{"int n = ...;", "nn = 3;", "Error: Data missing for: n", std::nullopt},
        Case{"float c[I][J] = ...;\nint n = ...;", "n = 1;", "Error: Data missing for: c", std::nullopt},
        Case{"int n = ...;", "n = ;", "Error: Data file failed to parse: ", "given.dat"}}) {
    SCOPED_TRACE(c.model + " / " + c.data);
    w.data_file = c.data_file;
    type(w, c.model, c.data);
    w.run_model();
    EXPECT_EQ(w._active_operation, nullptr);
    const std::string status = w.status_message_var.get();
    EXPECT_THAT(status, StartsWith(c.status));
    EXPECT_EQ(transcript(w, *w._current_output_session_id), "Solve: Solving model...\n\n" + status + "\n");
    EXPECT_EQ(w.model_text.cget("-state"), "normal");
    EXPECT_EQ(w._solver_process, nullptr);
  }
  w.data_file.reset();
  // A file named tmp: the run files cannot be written.
  std::ofstream("tmp") << "in the way";
  type(w, "optimal");
  w.run_model();
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_THAT(w.status_message_var.get(), StartsWith("Error saving temp files: "));
  EXPECT_EQ(w._solver_process, nullptr);
  std::filesystem::remove("tmp");
  // No child can be started (no descriptors left for its pipe). The session
  // save that the run's new session starts on its worker may take the one
  // free descriptor first and fail the run files' write instead (an early
  // end tested above): then try again once that save has landed.
  for (int attempt = 0; attempt < 10; ++attempt) {
    settle_session_file();
    type(w, "optimal");
    {
      OneFreeDescriptor limit;
      w.run_model();
    }
    if (!w.status_message_var.get().starts_with("Error saving temp files: ")) break;
  }
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_THAT(w.status_message_var.get(), StartsWith("Error starting solve: "));
  EXPECT_EQ(transcript(w, *w._current_output_session_id),
            "Solve: Solving model...\n\n" + w.status_message_var.get() + "\n");
  EXPECT_EQ(w._solver_process, nullptr);
  EXPECT_EQ(w._solver_queue, nullptr);
  EXPECT_EQ(w.run_menu.call("entrycget", 0, "-label").str(), "Solve Model");
  EXPECT_EQ(w.model_text.cget("-state"), "normal");
}

TEST_F(SolveTest, StopEndsAChildThatIgnoresTerminate) {
  RAZAZU& w = make_solver();
  type(w, "ignore_term");
  w.run_model();
  const std::string id = w._active_operation->session_id;
  ASSERT_TRUE(wait_until([] { return std::filesystem::exists("term_ignored"); })) << "the child set no handler";
  const pid_t group = w._solver_process->process_group();
  // Solve again while it runs: only the box.
  w.run_model();
  EXPECT_THAT(boxes(), ::testing::ElementsAre("Solve Model: Model is already running."));
  auto before = std::chrono::steady_clock::now();
  w.run_menu.call("invoke", 0);  // "Stop Model"
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(gone(-group));
  EXPECT_TRUE(gone(group));
  EXPECT_EQ(transcript(w, id), "Solve: Solving model...\n\nExecution stopped by user.\n");
  EXPECT_EQ(w.status_message_var.get(), "Execution stopped.");
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_EQ(w.status_runtime_var.get(), "");
  EXPECT_EQ(w.run_menu.call("entrycget", 0, "-label").str(), "Solve Model");
  // The pending poll ends silently.
  sched_->advance(1000);
  EXPECT_EQ(sched_->pending_timers(), 0u);
  EXPECT_EQ(transcript(w, id), "Solve: Solving model...\n\nExecution stopped by user.\n");
  // Stopping with nothing recorded writes nothing.
  w.status_var.set("kept");
  w.stop_model();
  EXPECT_EQ(w.status_message_var.get(), "kept");
}

TEST_F(SolveTest, ElapsedTimeFollowsTheClockInOneChainOfTicks) {
  RAZAZU& w = make_solver();
  type(w, "sleep");
  w.run_model();
  EXPECT_EQ(w.status_runtime_var.get(), "Elapsed 00:00:00");
  sched_->advance(3725 * 1000);
  EXPECT_EQ(w.status_runtime_var.get(), "Elapsed 01:02:05");
  EXPECT_EQ(sched_->pending_timers(), 2u);  // one poll, one tick
  w._start_run_timer();
  EXPECT_EQ(w.status_runtime_var.get(), "Elapsed 00:00:00");
  EXPECT_EQ(sched_->pending_timers(), 2u);
  sched_->advance(2000);
  EXPECT_EQ(w.status_runtime_var.get(), "Elapsed 00:00:02");
  // Ctrl+R while the child lives does nothing, not even the box.
  press_key(w.model_text, "<Control-r>");
  EXPECT_TRUE(boxes_->shown().empty());
  const pid_t pid = w._solver_process->pid();
  w.interrupt_active_operation();  // a live solve is stopped, not cancelled
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(w.status_message_var.get(), "Execution stopped.");
  EXPECT_EQ(w.status_runtime_var.get(), "");
}

// Interrupting a solve whose child has ended but whose result is not polled
// yet ends the child record, its queue and its poll chain: the next solve
// gets its own result and finishes. The interrupt says so in its own words.
TEST_F(SolveTest, InterruptAfterTheChildEndedLeavesNothingForTheNextSolve) {
  RAZAZU& w = make_solver();
  const struct {
    const char* how;
    std::function<void()> end;
    const char* note;
    const char* status;
  } ways[] = {
      {"interrupt", [&] { w.interrupt_active_operation(); }, "\nOperation interrupted by user.\n",
       "Solve Model interrupted."},
      {"Stop Model", [&] { w.run_menu.call("invoke", 0); }, "\nExecution stopped by user.\n", "Execution stopped."}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    type(w, "optimal");
    w.run_model();
    const std::string first = w._active_operation->session_id;
    ASSERT_TRUE(w._solver_process->join(5s));  // ended; no poll has run
    way.end();
    EXPECT_EQ(w._active_operation, nullptr);
    EXPECT_EQ(w._solver_process, nullptr);
    EXPECT_EQ(w._solver_queue, nullptr);
    EXPECT_EQ(transcript(w, first), std::string("Solve: Solving model...\n") + way.note);
    EXPECT_EQ(w.status_message_var.get(), way.status);
    EXPECT_EQ(w.status_runtime_var.get(), "");
    EXPECT_EQ(w.run_menu.call("entrycget", 0, "-label").str(), "Solve Model");

    type(w, "optimal");
    w.run_model();
    const std::string second = w._active_operation->session_id;
    run_to_end(w);
    EXPECT_THAT(transcript(w, second), HasSubstr("Status: OPTIMAL"));
    EXPECT_EQ(transcript(w, first), std::string("Solve: Solving model...\n") + way.note);
    EXPECT_EQ(w.model_text.cget("-state"), "normal");
  }
}

// Closing the window during a solve ends the child and writes the stop note
// into the run's session before the session file is saved for the last time.
TEST_F(SolveTest, ClosingDuringASolveStopsItAndSavesTheNote) {
  RazazuOptions o = solve_options();
  o.background_session_file = true;
  RAZAZU& w = make(o);
  type(w, "sleep");
  w._mark_editor_unchanged(w.model_text);
  w._mark_editor_unchanged(w.data_text);
  w.run_model();
  const std::string id = w._active_operation->session_id;
  const pid_t group = w._solver_process->process_group();
  w._on_close();
  EXPECT_TRUE(gone(-group));
  EXPECT_EQ(w._active_operation, nullptr);
  // What the file holds when the close is over, before the window object goes.
  const SessionJson saved = SessionJson::parse(mavrek::read_text_file(w._session_file_path()));
  EXPECT_EQ(saved["output_sessions"][id], "Solve: Solving model...\n\nExecution stopped by user.\n");
}

TEST_F(SolveTest, TheSlotRefusesFinishesByIdentityAndInterrupts) {
  RAZAZU& w = make_solver();
  auto ask = start(w, "genai-feedback", "Ask");
  ASSERT_TRUE(ask);
  EXPECT_EQ(w.data_text.cget("-state"), "disabled");
  const std::size_t sessions = w._output_session_ids.size();
  const std::string refusal = "Ask is already running. Wait for it to finish before starting Solve Model.";
  w.run_model();
  EXPECT_THAT(boxes(), ::testing::ElementsAre("Solve Model: " + refusal));
  EXPECT_EQ(w.status_message_var.get(), refusal);
  EXPECT_EQ(w._output_session_ids.size(), sessions);
  EXPECT_EQ(start(w, "solve", "Solve Model"), nullptr);
  // A stale record, or none, changes nothing.
  w._finish_foreground_operation(nullptr);
  auto stale = std::make_shared<_ForegroundOperation>();
  stale->kind = ask->kind;
  stale->label = ask->label;
  stale->session_id = ask->session_id;
  w._finish_foreground_operation(stale);
  EXPECT_EQ(w._active_operation, ask);
  EXPECT_EQ(w.model_text.cget("-state"), "disabled");
  // The interrupt cancels it at once.
  w.interrupt_active_operation();
  EXPECT_TRUE(ask->cancel_requested);
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_EQ(w.status_message_var.get(), "Ask interrupted.");
  EXPECT_EQ(transcript(w, ask->session_id), "Ask: go\n\nOperation interrupted by user.\n");
  EXPECT_EQ(w.model_text.cget("-state"), "normal");
  // A newer operation is not ended by the old record.
  auto next = start(w, "genai-generate", "Generate Model & Data");
  w._finish_foreground_operation(ask);
  EXPECT_EQ(w._active_operation, next);
  w.interrupt_active_operation();
  w.interrupt_active_operation();  // empty slot: nothing
  EXPECT_EQ(w.status_message_var.get(), "Generate Model & Data interrupted.");
}

TEST_F(SolveTest, LoadingMenuShowsTheInterruptEntryWhileDiscoveryRuns) {
  RAZAZU& w = make_solver();
  w._genai_loading = true;
  auto labels = [&] {
    std::vector<std::string> out;
    for (int i = 0; i <= app().menu_last_index(w.genai_menu); ++i) {
      std::string type = w.genai_menu.call("type", i).str();
      out.push_back(type == "separator" ? "---" : w.genai_menu.call("entrycget", i, "-label").str());
    }
    return out;
  };
  app().call(w.menubar, "entryconfigure", app().menu_index_of(w.menubar, "GenAI"), "-state", "disabled");
  std::string first_command;
  for (int round = 0; round < 2; ++round) {
    auto op = start(w, "solve", "Solve Model");
    EXPECT_THAT(labels(), ::testing::ElementsAre("Loading models...", "---", "Interrupt Solve Model"));
    EXPECT_EQ(w.genai_menu.call("entrycget", 0, "-state").str(), "disabled");
    EXPECT_EQ(w.menubar.call("entrycget", app().menu_index_of(w.menubar, "GenAI"), "-state").str(), "normal");
    std::string command = w.genai_menu.call("entrycget", 2, "-command").str();
    if (round == 0) first_command = command;
    else EXPECT_FALSE(app().command_exists(tk::Command{first_command}));  // freed with the old entries
    w._finish_foreground_operation(op);
    EXPECT_THAT(labels(), ::testing::ElementsAre("Loading models..."));
  }
  auto op = start(w, "solve", "Solve Model");
  w.genai_menu.call("invoke", 2);
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_EQ(w.status_message_var.get(), "Solve Model interrupted.");
}

// ---- the explanation after a solve ---------------------------------------------

struct FeedbackCall {
  std::string prompt, model_path, data_path;
  std::optional<std::string> model, provider;
};

TEST_F(SolveTest, ExplanationFollowsASuccessfulSolveAndExplain) {
  std::vector<FeedbackCall> calls;
  std::mutex m;
  feedback_ = [&](const Value& prompt, const std::string& model_path, const std::string& data_path,
                  const std::optional<std::string>& model, const std::optional<std::string>& provider,
                  const mavrek::genai::Progress&) {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back({prompt.as_str(), model_path, data_path, model, provider});
    return Value::map({{"feedback", "Make three."}, {"revised_model", "ignored"}});
  };
  RAZAZU& w = make_solver();
  w.genai_selection->set({"openai", "gpt-4o"});
  type(w, "optimal");
  w.run_model(true, std::string("m.mod"), std::string("d.dat"));
  const std::string id = w._active_operation->session_id;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (w._solver_process && std::chrono::steady_clock::now() < deadline) {
    sched_->advance(100);
    std::this_thread::sleep_for(5ms);
  }
  run_posts_until([&] { return w._active_operation == nullptr; });
  EXPECT_THAT(transcript(w, id), ::testing::EndsWith("Message: Solved on the test runtime\n"
                                                     "\n[GenAI] Requesting explanation...\n"
                                                     "\n[GenAI] Explanation:\nMake three.\n"));
  EXPECT_EQ(w.status_message_var.get(), "GenAI: explanation complete");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].prompt, StartsWith("Translate the following optimization solution"));
  EXPECT_THAT(calls[0].prompt, HasSubstr("\"objective_value\": 4.5,\n  \"solution\": {"));
  EXPECT_EQ(calls[0].model_path, "m.mod");
  EXPECT_EQ(calls[0].data_path, "d.dat");
  EXPECT_EQ(calls[0].model, "gpt-4o");
  EXPECT_EQ(calls[0].provider, "openai");
  EXPECT_TRUE(std::filesystem::is_directory("tmp"));

  // An unsuccessful solve: the skip notice, no request.
  type(w, "infeasible");
  w.run_model(true, std::string("m.mod"), std::string("d.dat"));
  const std::string skipped = w._active_operation->session_id;
  run_to_end(w);
  EXPECT_THAT(transcript(w, skipped),
              ::testing::EndsWith("\n[GenAI] Skipping explanation because solve did not produce a successful "
                                  "solution.\n"));
  EXPECT_EQ(calls.size(), 1u);
}

// A feedback call that blocks until the test releases it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  void enter_and_wait() {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
  void wait_entered() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, 10s, [&] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
};

TEST_F(SolveTest, ExplanationHonoursTheInterrupt) {
  struct Case {
    const char* name;
    bool fail;  // the request fails on its own (not cut) after the interrupt
    std::string tail;
  };
  RAZAZU& w = make_solver();
  for (const Case& c : {Case{"answer dropped", false, "\nOperation interrupted by user.\n"},
                        Case{"failure header kept", true,
                             "\nOperation interrupted by user.\n\n[GenAI] Error requesting explanation:\n"}}) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    // The request watches the operation's interrupt (which ends its provider calls).
    auto watched = std::make_shared<std::atomic<const std::atomic<bool>*>>(nullptr);
    feedback_ = [gate, watched, fail = c.fail](auto&&...) {
      watched->store(mavrek::genai::InterruptScope::current());
      gate->enter_and_wait();
      if (fail) throw mavrek::RuntimeError("no connection");
      return Value::map({{"feedback", "late"}});
    };
    auto op = start(w, "solve", "Solve Model");
    op->model_file = "m.mod";
    w._start_solve_explanation(op, Value::map({{"status", "OPTIMAL"}}));
    gate->wait_entered();
    run_posts_until([&] { return transcript(w, op->session_id).find("Requesting") != std::string::npos; });
    w.interrupt_active_operation();
    auto newer = start(w, "genai-feedback", "Ask");
    gate->release();
    // The worker and every call it handed back hold the record: once they
    // are done, it is the test's alone.
    run_posts_until([&] { return op.use_count() == 1; });
    EXPECT_EQ(transcript(w, op->session_id), "Solve Model: go\n\n[GenAI] Requesting explanation...\n" + c.tail);
    EXPECT_EQ(w._active_operation, newer);
    EXPECT_EQ(watched->load(), &op->cancel_requested);
    w._finish_foreground_operation(newer);
  }
  // Cancelled before the thread starts: no request, nothing handed back.
  bool asked = false;
  feedback_ = [&](auto&&...) {
    asked = true;
    return Value();
  };
  auto op = start(w, "solve", "Solve Model");
  op->cancel_requested = true;
  w._start_solve_explanation(op, Value::map());
  // The worker has ended, and nothing it handed back is queued: every call
  // it hands back holds the record, which only the test and the slot hold.
  const std::string transcript_before = transcript(w, op->session_id);
  ASSERT_TRUE(wait_until([&] { return op.use_count() == 2; }));
  sched_->run_posted();
  EXPECT_EQ(transcript(w, op->session_id), transcript_before);
  EXPECT_FALSE(asked);
  EXPECT_EQ(w._active_operation, op);
}

// The explanation's request through the default module against a provider
// that never answers: the interrupt cuts the call in flight, and the cut is
// no failure of the request, so nothing follows the interrupt's own line.
TEST_F(SolveTest, AnExplanationCutByTheInterruptWritesNothingMore) {
  mavrek::genai::testing::FakeProvider provider(
      [](const mavrek::genai::testing::ReceivedRequest&) { return mavrek::genai::testing::FakeReply::hung(); });
  mavrek::genai::ProviderSettings settings;
  settings.openai_api_key = "sk-test";
  settings.openai_base_url = provider.url() + "/v1";
  settings.request_timeout = std::chrono::minutes(1);
  mavrek::genai::set_provider_settings(settings);
  struct Restore {
    ~Restore() { mavrek::genai::set_provider_settings(std::nullopt); }
  } restore;
  feedback_ = mavrek::genai::mavrek_generative::generative_feedback;
  mavrek::write_text_file("m.mod", "dvar int x;\nmaximize x;\n");
  RAZAZU& w = make_solver();
  w.genai_selection->set({"openai", "gpt-4o"});
  auto op = start(w, "solve", "Solve Model");
  op->model_file = "m.mod";
  w._start_solve_explanation(op, Value::map({{"status", "OPTIMAL"}}));
  // The call is in flight and the line the worker handed back before making
  // it is shown: the request can reach the provider before that hand-back
  // has run.
  run_posts_until([&] {
    return provider.requests().size() == 1 && transcript(w, op->session_id).find("Requesting") != std::string::npos;
  });
  w.interrupt_active_operation();
  // The worker and every call it handed back hold the record: once they are
  // done, it is the test's alone.
  run_posts_until([&] { return op.use_count() == 1; });
  EXPECT_EQ(transcript(w, op->session_id),
            "Solve Model: go\n\n[GenAI] Requesting explanation...\n\nOperation interrupted by user.\n");
  EXPECT_EQ(w.status_message_var.get(), "Solve Model interrupted.");
  EXPECT_EQ(provider.requests().size(), 1u);
}

TEST_F(SolveTest, ExplanationTextsOfOtherAnswers) {
  struct Case {
    Value answer;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {Value::map({{"feedback", 5}}), "\n[GenAI] Explanation failed.\n"},
      {Value::map({{"feedback", ""}, {"b", 1}, {"a", Value()}}),
       "\n[GenAI] Explanation:\n{\n  \"a\": null,\n  \"b\": 1,\n  \"feedback\": \"\"\n}\n"},
      {Value::list({1, "x"}), "\n[GenAI] Explanation:\n[1, 'x']\n"},
  };
  RAZAZU& w = make_solver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::optional<std::string> provider = "unset";
    feedback_ = [&](const Value&, const std::string&, const std::string&, const std::optional<std::string>&,
                    const std::optional<std::string>& p, const mavrek::genai::Progress&) {
      provider = p;
      return c.answer;
    };
    auto op = start(w, "solve", "Solve Model");
    w._start_solve_explanation(op, Value::map({{"status", "OPTIMAL"}}));
    run_posts_until([&] { return w._active_operation == nullptr; });
    EXPECT_EQ(transcript(w, op->session_id), "Solve Model: go\n\n[GenAI] Requesting explanation...\n" + c.tail);
    EXPECT_EQ(provider, std::nullopt);  // nothing selected
  }
}

// With no thread to be had for it, the explanation fails in its own words
// and the operation ends; the provider is never asked.
TEST_F(SolveTest, AnExplanationWithNoThreadFailsInItsOwnWords) {
  RAZAZU& w = make_solver();
  bool asked = false;
  feedback_ = [&](const Value&, const std::string&, const std::string&, const std::optional<std::string>&,
                  const std::optional<std::string>&, const mavrek::genai::Progress&) {
    asked = true;
    return Value();
  };
  auto op = start(w, "solve", "Solve Model");
  {
    ostrel::testing::ThreadStartLimit no_threads;
    w._start_solve_explanation(op, Value::map({{"status", "OPTIMAL"}}));
  }
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_EQ(transcript(w, op->session_id), "Solve Model: go\n\n[GenAI] Explanation failed.\n");
  EXPECT_FALSE(asked);
}

// While a solve or an Ask runs, the editors are locked: undo and redo,
// whichever way they are asked for, change neither the text nor its undo
// history nor its modified flag. Once the operation has ended they work on
// the history as it stood before it began, as if nothing had been pressed.
TEST_F(SolveTest, UndoAndRedoChangeNothingWhileAnOperationRuns) {
  // Ask's method answers once the test lets it.
  std::shared_ptr<Gate> gate;
  auto module = std::make_shared<mavrek::genai::MethodModule>();
  module->name = std::string(mavrek::genai::MODULE_PREFIX) + "test_locked_history";
  module->generative_feedback = [&gate](auto&&...) {
    const std::shared_ptr<Gate> g = gate;
    g->enter_and_wait();
    return Value::map({{"feedback", "Fine."}});
  };
  mavrek::genai::register_module(module->name, [module] { return module; });
  struct Unregister {
    std::string name;
    ~Unregister() { mavrek::genai::unregister_module(name); }
  } unregister{module->name};

  RAZAZU& w = make_solver();
  w.genai_selection->set({"openai", "m1"});
  w.genai_method_var.set("test_locked_history");
  w.model_file = (dir_ / "m.mod").string();
  const tk::Widget edit_menu =
      app().widget(w.menubar.call("entrycget", app().menu_index_of(w.menubar, "Edit"), "-menu").str());
  auto menu = [&](const char* label) { edit_menu.call("invoke", app().menu_index_of(edit_menu, label)); };
  auto find_entry = [&] { return w.last_find_dialog.lock()->find_entry; };
  struct Route {
    const char* name;
    bool undo;         // else redo
    bool find_dialog;  // pressed in the open Find and Replace dialog
    std::function<void()> press;
  };
  const Route routes[] = {
      {"editor Ctrl+Z", true, false, [&] { press_key(w.model_text, "<Control-z>"); }},
      {"editor Ctrl+Shift+Z", false, false, [&] { press_key(w.model_text, "<Control-Shift-Z>"); }},
      {"Edit > Undo", true, false, [&] { menu("Undo"); }},
      {"Edit > Redo", false, false, [&] { menu("Redo"); }},
      // Caps Lock on: the text widget's own undo binding takes the key.
      {"editor Ctrl+Z, Caps Lock on", true, false, [&] { press_key(w.model_text, "<Control-Lock-Key-Z>"); }},
      {"dialog Ctrl+Z", true, true, [&] { press_key(find_entry(), "<Control-z>"); }},
      {"dialog Ctrl+Shift+Z", false, true, [&] { press_key(find_entry(), "<Control-Shift-Z>"); }},
      {"dialog Ctrl+Y", false, true, [&] { press_key(find_entry(), "<Control-y>"); }},
  };
  const std::string typed = "dvar x maximize x";  // one undo step
  auto text = [&] { return app().text_get(w.model_text); };
  auto history = [&] {
    return std::string(w.model_text.call("edit", "canundo").to_bool() ? "undo " : "") +
           (w.model_text.call("edit", "canredo").to_bool() ? "redo " : "") +
           (w.model_text.call("edit", "modified").to_bool() ? "modified" : "");
  };
  for (const bool solve : {true, false}) {
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(solve ? "solve, " : "Ask, ") + route.name);
      w.model_text.call("delete", "1.0", "end");
      w.model_text.call("edit", "reset");
      w.model_text.call("edit", "modified", 0);
      press_keys(w.model_text, typed);
      if (!route.undo) press_key(w.model_text, "<Control-z>");  // a step to redo
      const std::string before = text();
      ASSERT_EQ(before, route.undo ? typed : "");
      if (route.find_dialog) w._open_find_replace_dialog();
      const tk::Widget keys_at = route.find_dialog ? find_entry() : w.model_text;
      if (solve) {
        press_key(keys_at, "<Control-r>");
        ASSERT_TRUE(w._solver_process && w._solver_process->is_alive()) << "no solve runs";
      } else {
        gate = std::make_shared<Gate>();
        w._run_genai_feedback(Value("why?"));
        ASSERT_TRUE(w._active_operation);
        gate->wait_entered();
      }
      ASSERT_EQ(w.model_text.cget("-state"), "disabled");
      const std::string kept = history();  // a solve has written the text: not modified
      route.press();
      app().update();
      EXPECT_EQ(text(), before);
      EXPECT_EQ(history(), kept);
      if (solve) {
        w.interrupt_active_operation();
      } else {
        gate->release();
        run_posts_until([&] { return w._active_operation == nullptr; });
      }
      ASSERT_EQ(w._active_operation, nullptr);
      if (route.find_dialog) w.last_find_dialog.lock()->top.destroy();
      // Afterwards: the texts of a window where nothing was pressed.
      EXPECT_EQ(text(), before);
      press_key(w.model_text, "<Control-z>");
      EXPECT_EQ(text(), "");
      press_key(w.model_text, "<Control-Shift-Z>");
      EXPECT_EQ(text(), typed);
    }
  }
  // The next solve writes the editor's text.
  press_key(w.model_text, "<Control-r>");
  ASSERT_TRUE(w._active_operation);
  EXPECT_EQ(read(dir_ / "m.mod"), typed);
  w.interrupt_active_operation();
}

}  // namespace
}  // namespace ostrel::studio::testing
