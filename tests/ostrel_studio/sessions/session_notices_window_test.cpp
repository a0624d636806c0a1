// Notices about the session file and kept copies in the real window (needs
// a display): said in the transcript of the solve whose save raised them,
// and held in the status bar, every file's name in view, when no command
// opened a session.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mavrek/base/logging.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/window_fixture.h"
#include "support/child_process.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A solver child that answers at once.
int answering_solver(std::span<char* const>) {
  return run_solver_child(
      [] {
        return mavrek::Value::map({{"objective_value", 1}, {"status", "OPTIMAL"}, {"message", "Solved at once"}});
      },
      "answering");
}
const tk::ChildRoleRegistration kAnsweringSolver("answering-solver", answering_solver);

class SessionNoticesTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_manual_clock();
  }
  RAZAZU& make_solver() {
    RazazuOptions o = options();
    o.solver_role = "answering-solver";
    return make(std::move(o));
  }
  // Runs the event loop's timers and the workers' hand-backs until the
  // solve has ended.
  void run_to_end(RAZAZU& w) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (w._active_operation && std::chrono::steady_clock::now() < deadline) {
      sched_->run_posted();
      sched_->advance(100);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(w._active_operation, nullptr) << "the solve did not end";
  }
  // Takes in the hand-backs of the session file's saves until none is
  // under way, unsaid or still to start.
  void let_the_saves_land(RAZAZU& w) {
    auto idle = [&] {
      std::lock_guard lock(w.session_saver_->mutex);
      return !w.session_saver_->in_flight && !w.session_saver_->unreported && !w._session_save_wanted &&
             sched_->pending_posts() == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!idle() && std::chrono::steady_clock::now() < deadline) {
      sched_->run_posted();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(idle()) << "the saves did not land";
  }
  // The status bar's message as it shows it, shortened to its room.
  std::string shown_status(RAZAZU& w) {
    app().update();
    return w.status_bar_labels.at(0).cget("-text");
  }
  static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
};

// The save a solve asks for finds the session file broken (another program
// put it there) or its lock a link: the notice goes into that solve's
// transcript once, under its result, and the solve's own result line stays
// in the status bar.
TEST_F(SessionNoticesTest, ASaveNoticeOfASolveGoesIntoItsTranscript) {
  const fs::path file = dir_ / std::string(SESSION_FILE_NAME);
  const fs::path lock = dir_ / (std::string(SESSION_FILE_NAME) + ".lock");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::function<std::string()> notice;  // once the solve has run
  };
  const Case cases[] = {
      {"a broken file renamed in",
       [&] {
         write(dir_ / "broken", "{\"output_sessions\": [");
         fs::rename(dir_ / "broken", file);
       },
       [&] {
         std::string aside;
         for (const auto& entry : fs::directory_iterator(dir_)) {
           const std::string name = entry.path().filename().string();
           if (name.starts_with(std::string(SESSION_FILE_NAME) + ".corrupt-")) aside = name;
         }
         EXPECT_FALSE(aside.empty()) << "nothing was moved aside";
         return "'.mavrek_session' could not be read (it is not valid JSON (line 1, column 22)); it was moved to '" +
                aside + "'.";
       }},
      {"the lock a link",
       [&] {
         fs::remove(lock);
         fs::create_symlink(dir_ / "elsewhere", lock);
       },
       [] { return std::string("'.mavrek_session.lock' cannot be used: the sessions were saved without it."); }},
  };
  RAZAZU& w = make_solver();
  w.solver.set("scipy");
  w.model_text.call("insert", "1.0", "dvar int x;");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    press_key(w.model_text, "<Control-r>");
    ASSERT_TRUE(w._active_operation);
    const std::string id = w._active_operation->session_id;
    run_to_end(w);
    let_the_saves_land(w);

    const std::string notice = c.notice();
    const std::string transcript = w._output_sessions[id];
    EXPECT_THAT(transcript, ::testing::EndsWith("Message: Solved at once\n"
                                                "\n" +
                                                notice + "\n"));
    EXPECT_EQ(transcript.find(notice), transcript.rfind(notice)) << "said more than once";
    EXPECT_EQ(w.status_message_var.get(), "Solved at once");
    // The line is the session's: the pane shows it, and the file keeps it.
    settle_output_pane();
    EXPECT_THAT(app().text_get(w.output_text, "1.0", "end-1c"), HasSubstr(notice));
    settle_session_file();
    std::ifstream in(file, std::ios::binary);
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(in), {}), HasSubstr(notice));
  }
}

// Whole copies that cut-off saves of both editors' files left, named when
// the files are restored at start: whole at the window's default size, on
// two lines of the status bar, and still whole when a later save's notice
// is held beside them; the next command that opens a session takes both
// into its transcript.
TEST_F(SessionNoticesTest, CutOffCopiesRestoredAtStartStayNamedBesideALaterNotice) {
  const fs::path model = dir_ / "knapsack.mod", data = dir_ / "knapsack.dat";
  write(model, "dvar int x;\nmaximize x;\n");
  write(data, "n = 4;\n");
  const std::string writer = std::to_string(ostrel::testing::ended_process_id());
  const std::string model_copy = "knapsack.mod.old-" + writer, data_copy = "knapsack.dat.old-" + writer;
  write(dir_ / model_copy, "dvar int x;\n");
  write(dir_ / data_copy, "n = 3;\n");
  write_session_file(dir_ / std::string(SESSION_FILE_NAME),
                     session_file_bytes(session_document(OutputSessionStore{}, model.string(), data.string(),
                                                         std::chrono::system_clock::now())),
                     mavrek::logging::Logger::get("session_notices_test"));
  const std::string named = "An earlier save of 'knapsack.mod' was cut off; its old text is kept in '" + model_copy +
                            "'. An earlier save of 'knapsack.dat' was cut off; its old text is kept in '" + data_copy +
                            "'.";

  RAZAZU& w = make();
  ASSERT_EQ(w.data_file, data.string());
  ASSERT_EQ(w.status_message_var.get(), named);
  // Whole, on a second line of the status bar.
  EXPECT_EQ(shown_status(w), named);
  const int line = std::stoi(app().call("font", "metrics", w.interface_button_font, "-linespace").str());
  EXPECT_GE(w.status_bar_labels.at(0).winfo_int("height"), 2 * line);
  EXPECT_LT(w.status_bar_labels.at(0).winfo_int("height"), 3 * line);
  // A save that no command asked for finds the lock unusable.
  fs::create_symlink(dir_ / "elsewhere", dir_ / ".mavrek_session.lock");
  clock_->advance(3s);
  w._save_session();
  let_the_saves_land(w);

  const std::string later = "'.mavrek_session.lock' cannot be used: the sessions were saved without it.";
  EXPECT_EQ(w.status_message_var.get(), named + " " + later);
  // The first notice stays whole; the later one waits behind "…".
  EXPECT_EQ(shown_status(w), named + " \u2026");

  // Within ten seconds of their saying, a command's session takes them.
  clock_->advance(5s);
  const std::string id = w._clear_output("Solve: Solving model...");
  EXPECT_EQ(w._output_sessions[id], "Solve: Solving model...\n\n" + named + "\n\n" + later + "\n");
  w.status_var.set("Solving model...");
  EXPECT_EQ(shown_status(w), "Solving model...");
}

}  // namespace
}  // namespace ostrel::studio::testing
