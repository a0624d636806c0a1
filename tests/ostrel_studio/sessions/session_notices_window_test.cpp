// Notices about the session file and kept copies in the real window (needs
// a display): said in the transcript of the solve whose save raised them;
// listed whole in one box when an Open or the restore at start finds them;
// otherwise the status message, one line, until the next status or a
// command that succeeds.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mavrek/base/logging.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/window_fixture.h"
#include "support/child_process.h"
#include "support/thread_start_limit.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A solver child that answers at once.
int answering_solver(std::span<char* const> args) { return answer_at_once(args, "Solved at once"); }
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
  // A session file naming the editors' files ("" for none).
  void write_session(const std::string& model, const std::string& data) {
    write_session_file(
        dir_ / std::string(SESSION_FILE_NAME),
        session_file_bytes(session_document(OutputSessionStore{}, model, data, std::chrono::system_clock::now())),
        mavrek::logging::Logger::get("session_notices_test"));
  }
  // The status bar's message label is one line high.
  void expect_one_line_status(RAZAZU& w) {
    app().update();
    const int line = std::stoi(app().call("font", "metrics", w.interface_button_font, "-linespace").str());
    EXPECT_LT(w.status_bar_labels.at(0).winfo_int("height"), 2 * line);
  }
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

// A save that ends before the window has taken in what the one before it
// met (every core busy, say) waits for that to be said: neither notice is
// lost, each in the session that asked.
TEST_F(SessionNoticesTest, ASaveEndingBeforeTheLastOutcomeIsSaidLosesNoNotice) {
  const fs::path file = dir_ / std::string(SESSION_FILE_NAME);
  const fs::path lock = dir_ / (std::string(SESSION_FILE_NAME) + ".lock");
  RAZAZU& w = make();
  const std::string id = w._begin_new_output_session("Solve: h\n");
  let_the_saves_land(w);
  // Waits for the worker alone: its hand-back stays unrun.
  auto wait_for_the_worker = [&] {
    std::unique_lock held(w.session_saver_->mutex);
    ASSERT_TRUE(w.session_saver_->cv.wait_for(held, 20s, [&] { return !w.session_saver_->in_flight; }));
  };
  write(dir_ / "broken", "{\"output_sessions\": [");
  fs::rename(dir_ / "broken", file);
  w._save_session(id);
  wait_for_the_worker();
  fs::remove(lock);
  fs::create_symlink(dir_ / "elsewhere", lock);
  w._save_session(id);
  wait_for_the_worker();
  let_the_saves_land(w);

  const std::string transcript = w._output_sessions[id];
  EXPECT_THAT(transcript, HasSubstr("\n'.mavrek_session' could not be read (it is not valid JSON (line 1, column 22)); "
                                    "it was moved to '.mavrek_session.corrupt-"));
  EXPECT_THAT(transcript, HasSubstr("\n'.mavrek_session.lock' cannot be used: the sessions were saved without it.\n"));
}

// A session file that cannot be written (a folder stands at its name): the
// failure goes into the solve's transcript once, however many saves meet
// it, and each line written asks for no save that adds another.
TEST_F(SessionNoticesTest, AFailureOfEverySaveIsInTheSolvesTranscriptOnce) {
  fs::create_directory(dir_ / std::string(SESSION_FILE_NAME));
  RAZAZU& w = make_solver();
  w.solver.set("scipy");
  w.model_text.call("insert", "1.0", "dvar int x;");
  press_key(w.model_text, "<Control-r>");
  ASSERT_TRUE(w._active_operation);
  const std::string id = w._active_operation->session_id;
  run_to_end(w);
  let_the_saves_land(w);
  for (int save = 0; save < 3; ++save) {
    w._save_session(id);
    let_the_saves_land(w);
  }
  const std::string transcript = w._output_sessions[id];
  const std::string& problem = w._session_save_problem.value_or("(no problem noted)");
  ASSERT_THAT(problem, HasSubstr(".mavrek_session (Is a directory)"));
  EXPECT_THAT(transcript, ::testing::EndsWith("\n" + problem + "\n"));
  EXPECT_EQ(transcript.find(problem), transcript.rfind(problem)) << "said more than once";
  EXPECT_EQ(w.status_message_var.get(), "Solved at once");
}

// A save that finds no thread to write on fails as a write that fails does:
// its words are said, nothing is left under way, and the state it was to
// write is still written, by the next save or the close.
TEST_F(SessionNoticesTest, ASaveWithNoThreadToWriteOnIsSaidAndItsStateStillWritten) {
  RAZAZU& w = make();
  let_the_saves_land(w);
  const fs::path file = dir_ / std::string(SESSION_FILE_NAME);
  const auto on_disk = [&] { return fs::exists(file) ? mavrek::read_text_file(file) : std::string(); };
  w.output_store().open("Solve: kept", std::chrono::system_clock::now());
  {
    ostrel::testing::ThreadStartLimit no_threads;
    w._save_session();
  }
  sched_->run_posted();
  const std::string problem = w._session_save_problem.value_or("(no problem noted)");
  EXPECT_THAT(problem, ::testing::StartsWith("The sessions could not be saved to "));
  EXPECT_THAT(problem, ::testing::EndsWith(" (Resource temporarily unavailable)."));
  EXPECT_EQ(w.status_message_var.get(), problem);
  EXPECT_THAT(on_disk(), Not(HasSubstr("Solve: kept")));
  w.flush_session_save();  // as the close does, with no new request
  EXPECT_EQ(w._session_save_problem, std::nullopt);
  EXPECT_THAT(on_disk(), HasSubstr("Solve: kept"));
  let_the_saves_land(w);
}

// Whole copies of the old text that cut-off saves of both editors' files
// left, found when the files are restored at start: one box lists both,
// whole, once the window is drawn; the status bar keeps one line. A later
// save's notice is the status message, and a Save that succeeds clears it.
TEST_F(SessionNoticesTest, CutOffCopiesRestoredAtStartAreListedWholeInOneBox) {
  const fs::path model = dir_ / "knapsack.mod", data = dir_ / "knapsack.dat";
  write(model, "dvar int x;\nmaximize x;\n");
  write(data, "n = 4;\n");
  const std::string writer = std::to_string(ostrel::testing::ended_process_id());
  const std::string model_copy = "knapsack.mod.old-" + writer, data_copy = "knapsack.dat.old-" + writer;
  write(dir_ / model_copy, "dvar int x;\n");
  write(dir_ / data_copy, "n = 3;\n");
  // A copy holding its file's very bytes has nothing to recover.
  write(dir_ / "same.dat", "n = 1;\n");
  write(dir_ / ("same.dat.old-" + writer), "n = 1;\n");
  write_session(model.string(), data.string());

  RAZAZU& w = make();
  ASSERT_EQ(w.data_file, data.string());
  EXPECT_TRUE(boxes_->shown().empty()) << "a box before the window was drawn";
  let_the_loop_turn();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].kind, tk::MessageKind::Info);
  EXPECT_EQ(boxes_->shown()[0].message,
            "An earlier save of 'knapsack.mod' was cut off; its old text is kept in '" + model_copy +
                "'.\n\nAn earlier save of 'knapsack.dat' was cut off; its old text is kept in '" + data_copy + "'.");
  EXPECT_EQ(w.status_message_var.get(), "Ready");
  expect_one_line_status(w);

  // A save that no command asked for finds the lock unusable.
  fs::create_symlink(dir_ / "elsewhere", dir_ / ".mavrek_session.lock");
  w._save_session();
  let_the_saves_land(w);
  const std::string later = "'.mavrek_session.lock' cannot be used: the sessions were saved without it.";
  EXPECT_EQ(w.status_message_var.get(), later);
  EXPECT_EQ(shown_status(w), later);
  expect_one_line_status(w);
  let_the_loop_turn();
  EXPECT_EQ(boxes_->shown().size(), 1u) << "a status notice went into a box";

  // Open of a file whose copy is its very bytes: nothing to name, and the
  // Open clears the notice its success made stale.
  auto dialogs = std::make_shared<tk::ScriptedFileDialogs>();
  app_->services().file_dialogs = dialogs;
  dialogs->push_open((dir_ / "same.dat").string());
  w.open_data();
  let_the_loop_turn();
  EXPECT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(w.status_message_var.get(), "Ready");
  EXPECT_TRUE(fs::exists(dir_ / ("same.dat.old-" + writer)));
}

// A file name with line feeds in it, restored at start with a cut-off copy:
// the box, the status bar and the Data tab's title show them written out,
// and the editors keep their height.
TEST_F(SessionNoticesTest, ANameWithLineFeedsKeepsTheLayout) {
  const fs::path model = dir_ / "m.mod";
  write(model, "dvar int x;\n");
  write(dir_ / "plain.dat", "n = 4;\n");
  write_session(model.string(), (dir_ / "plain.dat").string());
  make();
  let_the_loop_turn();
  app().update();
  const int usual = win_->model_text.winfo_int("height");
  restart_app();

  std::string name = "d";
  for (int i = 0; i < 12; ++i) name += "\n";
  name += ".dat";
  const std::string writer = std::to_string(ostrel::testing::ended_process_id());
  write(dir_ / name, "n = 4;\n");
  write(dir_ / (name + ".old-" + writer), "n = 3;\n");
  write_session(model.string(), (dir_ / name).string());
  RAZAZU& w = make();
  let_the_loop_turn();
  std::string shown = "d";
  for (int i = 0; i < 12; ++i) shown += "\\n";
  shown += ".dat";
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].message, "An earlier save of '" + shown + "' was cut off; its old text is kept in '" +
                                            shown + ".old-" + writer + "'.");
  EXPECT_EQ(w.editor_notebook.call("tab", w.data_frame, "-text").str(), "Data: " + shown);
  // A notice that names it, in the status bar.
  w._say_notice("'" + shown + "' could not be read.");
  app().update();
  expect_one_line_status(w);
  EXPECT_EQ(w.model_text.winfo_int("height"), usual);
}

// Notices found while a box is up join the box that waits, which shows
// when the first one closes: never two boxes at once.
TEST_F(SessionNoticesTest, NoticesFoundWhileABoxIsUpWaitForIt) {
  struct ModalBoxes final : tk::MessageBoxes {
    std::function<void()> while_up;
    std::vector<std::string> shown;
    int up = 0, most_up = 0;
    tk::App* app = nullptr;
    std::string show(const tk::MessageBoxRequest& request) override {
      tk::App::ModalScope modal(*app);  // as a real box, which waits in a nested loop
      most_up = std::max(most_up, ++up);
      shown.push_back(request.message);
      if (auto run = std::exchange(while_up, {})) run();
      --up;
      return "ok";
    }
  };
  auto boxes = std::make_shared<ModalBoxes>();
  boxes->app = &app();
  app_->services().message_boxes = boxes;
  RAZAZU& w = make();
  let_the_loop_turn();
  w._say_in_notice_box({"First."});
  boxes->while_up = [&] {
    // The nested loop of the box serves a notice found meanwhile.
    w._say_in_notice_box({"Second."});
    w._say_in_notice_box({"Third."});
    let_the_loop_turn();
  };
  let_the_loop_turn();
  EXPECT_EQ(boxes->most_up, 1);
  EXPECT_THAT(boxes->shown, ::testing::ElementsAre("First.", "Second.\n\nThird."));
}

// A notice whose box the toolkit cannot make (at a limit on open files it
// cannot load the box's script) is said in the status bar.
TEST_F(SessionNoticesTest, ANoticeWithNoBoxToBeHadIsSaidInTheStatusBar) {
  struct NoBoxes final : tk::MessageBoxes {
    std::string show(const tk::MessageBoxRequest&) override {
      throw tk::TkError("couldn't read file \"msgbox.tcl\": too many open files");
    }
  };
  app_->services().message_boxes = std::make_shared<NoBoxes>();
  RAZAZU& w = make();
  let_the_loop_turn();
  w._say_in_notice_box({"First.", "Second\nline."});
  let_the_loop_turn();
  EXPECT_EQ(w.status_message_var.get(), "First.  Second line.");
}

// An Open made before the restore at start has landed: one box names what
// both found.
TEST_F(SessionNoticesTest, AnOpenBeforeTheRestoreLandsGetsOneBoxWithBoth) {
  const std::string writer = std::to_string(ostrel::testing::ended_process_id());
  for (const char* name : {"r.dat", "o.mod"}) {
    write(dir_ / name, "x\n");
    write(dir_ / (std::string(name) + ".old-" + writer), "y\n");
  }
  write_session("", (dir_ / "r.dat").string());
  win_ = std::make_unique<RAZAZU>(app(), options());  // the read has not begun
  auto dialogs = std::make_shared<tk::ScriptedFileDialogs>();
  app_->services().file_dialogs = dialogs;
  dialogs->push_open((dir_ / "o.mod").string());
  win_->open_model();
  let_the_loop_turn();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_THAT(boxes_->shown()[0].message, HasSubstr("'r.dat'"));
  EXPECT_THAT(boxes_->shown()[0].message, HasSubstr("'o.mod'"));
  EXPECT_EQ(win_->data_file, (dir_ / "r.dat").string());
}

// What a flush inside New Session meets joins the box: "Session cleared."
// stays the status.
TEST_F(SessionNoticesTest, ANoticeInsideNewSessionLeavesItsOwnStatus) {
  RAZAZU& w = make();
  let_the_loop_turn();
  fs::create_symlink(dir_ / "elsewhere", dir_ / ".mavrek_session.lock");
  w._save_session();  // asked for, not yet written when New Session flushes
  w.new_session();
  EXPECT_EQ(w.status_message_var.get(), "Session cleared.");
  boxes_->clear();
  let_the_loop_turn();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].message, "'.mavrek_session.lock' cannot be used: the sessions were saved without it.");
  EXPECT_EQ(w.status_message_var.get(), "Session cleared.");
}

// Delete Session and relabelling say their own closing status; what the
// save each asks for meets goes to the notices box, also when the save
// reports after the command has ended.
TEST_F(SessionNoticesTest, WhatADeletesOwnSaveMeetsLeavesItsStatus) {
  RAZAZU& w = make();
  let_the_loop_turn();
  for (const char* header : {"Solve: one", "Solve: two", "Solve: three"}) w._begin_new_output_session(header);
  let_the_saves_land(w);
  fs::remove(dir_ / std::string(SESSION_FILE_NAME));
  fs::create_directory(dir_ / std::string(SESSION_FILE_NAME));
  boxes_->clear();
  w.request_listbox.call("selection", "set", 0);
  boxes_->push_reply("yes");
  w._delete_selected_request();
  let_the_saves_land(w);
  let_the_loop_turn();
  EXPECT_EQ(w.status_message_var.get(), "Session deleted.");
  ASSERT_EQ(boxes_->shown().size(), 2u);  // the question, then the notice
  EXPECT_THAT(boxes_->shown()[1].message, HasSubstr(".mavrek_session (Is a directory)"));

  boxes_->clear();
  w.status_var.set("Relabelled");
  w.request_listbox.call("selection", "set", 0);
  // The label dialog answered with its OK: the label it offers is kept.
  answer_modal(
      [&]() -> std::optional<tk::Widget> {
        for (const std::string& path : app().call("winfo", "children", ".").string_list()) {
          if (app().call("winfo", "class", path).str() == "Toplevel" &&
              app().call("wm", "title", path).str() == "Change label") {
            return app().widget(path);
          }
        }
        return std::nullopt;
      },
      [&](const tk::Widget& dialog) {
        std::function<std::optional<tk::Widget>(const std::string&)> entry_in =
            [&](const std::string& path) -> std::optional<tk::Widget> {
          for (const std::string& child : app().call("winfo", "children", path).string_list()) {
            if (app().call("winfo", "class", child).str() == "TEntry") return app().widget(child);
            if (auto found = entry_in(child)) return found;
          }
          return std::nullopt;
        };
        const std::optional<tk::Widget> entry = entry_in(dialog.path());
        ASSERT_TRUE(entry);
        press_key(*entry, "<Return>");
      });
  w._rename_selected_request();
  let_the_saves_land(w);
  let_the_loop_turn();
  EXPECT_EQ(w.status_message_var.get(), "Relabelled");
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_THAT(boxes_->shown()[0].message, HasSubstr(".mavrek_session (Is a directory)"));
}

// Save -> No says what was not written; a Save or Save As -> Yes that then
// writes the file makes those words false, and they give way to "Ready".
TEST_F(SessionNoticesTest, ASaveThatSucceedsClearsTheWordsOfTheOneDeclined) {
  const fs::path data = dir_ / "d.dat";
  for (const bool save_as : {false, true}) {
    SCOPED_TRACE(save_as ? "Save As" : "Save");
    write(data, "n = 4;");
    restart_app();
    auto dialogs = std::make_shared<tk::ScriptedFileDialogs>();
    app_->services().file_dialogs = dialogs;
    RAZAZU& w = make();
    dialogs->push_open(data.string());
    w.open_data();
    w.data_text.call("insert", "end", "\nm = 1;");
    write(data, "n = 5;");  // another program
    auto save = [&] {
      if (save_as) dialogs->push_save(data.string());
      save_as ? w.save_current_buffer_as() : w.save_current_buffer();
    };
    boxes_->push_reply("no");
    save();
    EXPECT_EQ(w.status_message_var.get(), "Nothing was written: 'd.dat' was changed by another program.");
    boxes_->push_reply("yes");
    save();
    EXPECT_EQ(w.status_message_var.get(), "Ready");
    std::ifstream in(data, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "n = 4;\nm = 1;");
    // A status of a command's own is never cleared by a save, also one set
    // after a notice that the save would otherwise clear.
    w.status_var.set("Solved with SciPy");
    save();
    EXPECT_EQ(w.status_message_var.get(), "Solved with SciPy");
    w.data_text.call("insert", "end", "\nk = 2;");
    write(data, "n = 6;");
    boxes_->push_reply("no");
    save();
    ASSERT_EQ(w.status_message_var.get(), "Nothing was written: 'd.dat' was changed by another program.");
    w.status_var.set("Session cleared.");
    boxes_->push_reply("yes");
    save();
    EXPECT_EQ(w.status_message_var.get(), "Session cleared.");
  }
}

// Notices said one after another: each is the status message in its turn,
// one line, and the work for one does not grow with those before it.
TEST_F(SessionNoticesTest, ManyNoticesLeaveOneLineAndNothingHeld) {
  RAZAZU& w = make();
  let_the_loop_turn();
  for (int i = 0; i < 300; ++i) {
    w._say_notice(
        "'.mavrek_session' could not be read (it is not valid JSON); it was moved to "
        "'.mavrek_session.corrupt-20261214-" +
        std::to_string(i) + "'.");
  }
  app().update();
  EXPECT_THAT(w.status_message_var.get(), HasSubstr("corrupt-20261214-299'"));
  expect_one_line_status(w);
  EXPECT_TRUE(w._notice_box.empty());
}

}  // namespace
}  // namespace ostrel::studio::testing
