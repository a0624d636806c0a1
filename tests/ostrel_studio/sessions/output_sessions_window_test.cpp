// Output sessions in the real window (needs a display): the pane and the
// sessions list, the session file as the window writes and restores it, the
// context menu, preview, diff and restore, delete, relabel through the modal
// dialog, and New Session.
#include <gmock/gmock.h>

#include <chrono>
#include <thread>
#include <cstdlib>
#include <ctime>

#include "mavrek/base/logging.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/tk/platform.h"
#include "ostrel_studio/editors/syntax_status.h"
#include "ostrel_studio/window_fixture.h"
#include "support/lock_holder.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

const std::string kGrin = "\xF0\x9F\x98\x80";
const std::string kBullet = " \xE2\x80\xA2 ";

class SessionsTest : public WindowTest {
 protected:
  // The session file was refused (`first_log` says how), moved aside, and
  // the window started with no sessions.
  void expect_kept_aside(RAZAZU& w, const std::string& first_log) {
    EXPECT_THAT(logged_, ElementsAre(::testing::StartsWith(first_log),
                                     ::testing::StartsWith("Moved the unreadable session file aside to ")));
    EXPECT_FALSE(fs::exists(dir_ / ".mavrek_session"));
    EXPECT_TRUE(fs::exists(dir_ / ".mavrek_session.corrupt-20240101-000000"));
    // Said in the window too, in words, in a box once the window is drawn.
    let_the_loop_turn();
    ASSERT_EQ(boxes_->shown().size(), 1u);
    const std::string said = boxes_->shown()[0].message;
    EXPECT_THAT(
        said, ::testing::AllOf(::testing::StartsWith("The session file '.mavrek_session' could not be read ("),
                               ::testing::EndsWith(
                                   "; it was moved to '.mavrek_session.corrupt-20240101-000000' and the sessions list "
                                   "starts empty.")));
    EXPECT_THAT(said, ::testing::Not(HasSubstr("nlohmann")));
    EXPECT_THAT(rows(w), IsEmpty());
  }
  void SetUp() override {
    WindowTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_ = std::make_shared<tk::ManualClock>();  // 2024-01-01 00:00:00
    app_->services().clock = clock_;
    handler_ = std::make_shared<mavrek::logging::CallbackHandler>(
        [this](const mavrek::logging::LogRecord& r) { logged_.push_back(r.message); });
    mavrek::logging::Logger::get("mavrek.ostrel_studio").add_handler(handler_);
  }
  void TearDown() override {
    mavrek::logging::Logger::get("mavrek.ostrel_studio").remove_handler(handler_);
    WindowTest::TearDown();
  }

  // Puts a solve writing to `session_id` in the operation slot; none empties it.
  static void set_running(RAZAZU& w, const std::optional<std::string>& session_id) {
    w._active_operation.reset();
    if (!session_id) return;
    auto op = std::make_shared<_ForegroundOperation>();
    op->kind = "solve";
    op->label = "Solve Model";
    op->session_id = *session_id;
    w._active_operation = op;
  }
  static std::string refusal(const std::string& label) {
    return label + ": Solve Model is already running. Wait for it to finish before starting " + label + ".";
  }
  // Opens a session one second after the last one.
  std::string open(RAZAZU& w, const std::string& header) {
    clock_->advance(std::chrono::seconds(1));
    return w._clear_output(header);
  }
  // The list's selection event, as a click raises it.
  void select_event(RAZAZU& w) {
    app().update();  // mapped first, or the event is not delivered
    app().event_generate(w.request_listbox, "<<ListboxSelect>>");
    app().update();
  }
  std::vector<std::string> rows(RAZAZU& w) { return w.request_listbox.call("get", 0, "end").string_list(); }
  std::vector<std::string> selection(RAZAZU& w) { return w.request_listbox.call("curselection").string_list(); }
  std::string pane(RAZAZU& w) { return app().text_get(w.output_text, "1.0", "end-1c"); }
  // The file once the window's saves have landed.
  std::string session_file() {
    if (win_) settle_session_file();
    std::ifstream in(dir_ / ".mavrek_session", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  SessionJson session_json() { return SessionJson::parse(session_file()); }
  void set_text(const tk::Widget& text, const std::string& s) {
    text.call("delete", "1.0", "end");
    text.call("insert", "1.0", s);
  }
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (const auto& b : boxes_->shown()) out.push_back(b.title + ": " + b.message);
    return out;
  }
  // The toplevels of the main window with this title.
  std::vector<tk::Widget> toplevels(const std::string& title) {
    std::vector<tk::Widget> out;
    for (const std::string& path : app().call("winfo", "children", ".").string_list()) {
      if (app().call("winfo", "class", path).str() == "Toplevel" && app().call("wm", "title", path).str() == title)
        out.push_back(app().widget(path));
    }
    return out;
  }
  std::vector<tk::Widget> descendants(const tk::Widget& w, const std::string& widget_class) {
    std::vector<tk::Widget> out;
    for (const std::string& path : app().call("winfo", "children", w).string_list()) {
      tk::Widget child = app().widget(path);
      if (child.widget_class() == widget_class) out.push_back(child);
      for (const auto& d : descendants(child, widget_class)) out.push_back(d);
    }
    return out;
  }
  // Answers the short-text dialog: types `text` and presses OK, or cancels
  // (nullopt) by `how` ("button", "escape", "close"); "return" and
  // "control-return" press that key in the entry.
  void answer_dialog(std::optional<std::string> text, const std::string& how = "button",
                     std::function<void()> meanwhile = {}) {
    answer_modal(
        [this]() -> std::optional<tk::Widget> {
          auto dialogs = toplevels("Change label");
          if (dialogs.empty()) return std::nullopt;
          return dialogs[0];
        },
        [this, text, how, meanwhile](const tk::Widget& dlg) {
          ASSERT_EQ(toplevels("Change label").size(), 1u);
          auto entries = descendants(dlg, "TEntry");
          ASSERT_EQ(entries.size(), 1u);
          dialog_initial_ = entries[0].call("get").str();
          dialog_selected_ = entries[0].call("selection", "present").str() == "1";
          if (meanwhile) meanwhile();
          if (text) {
            entries[0].call("delete", 0, "end");
            entries[0].call("insert", 0, *text);
          }
          if (how == "close") {
            dlg.destroy();
          } else if (how == "button") {
            for (const auto& b : descendants(dlg, "TButton"))
              if (b.cget("-text") == (text ? "OK" : "Cancel")) b.call("invoke");
          } else {
            press_key(entries[0], how == "escape"           ? "<Escape>"
                                  : how == "control-return" ? "<Control-Return>"
                                                            : "<Return>");
          }
        });
  }
  std::vector<std::string> menu_states(RAZAZU& w) {
    std::vector<std::string> out;
    for (int i = 0; i <= app().menu_last_index(w.request_context_menu); ++i) {
      if (w.request_context_menu.call("type", i).str() == "separator") {
        out.push_back("---");
        continue;
      }
      out.push_back(w.request_context_menu.call("entrycget", i, "-label").str() + ":" +
                    w.request_context_menu.call("entrycget", i, "-state").str());
    }
    return out;
  }
  // A right-click at the middle of `row` (or below the rows with -1).
  void right_click(RAZAZU& w, int row) {
    app().update();
    int y = 5;
    if (row >= 0) {
      auto box = w.request_listbox.call("bbox", row).string_list();
      y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    } else {
      y = w.request_listbox.winfo_int("height") - 2;
    }
    w._on_request_right_click({std::to_string(y), "100", "100"});
    w.request_context_menu.call("unpost");
  }

  std::shared_ptr<mavrek::logging::CallbackHandler> handler_;
  std::vector<std::string> logged_;
  std::string dialog_initial_;
  bool dialog_selected_ = false;
};

TEST_F(SessionsTest, BottomRowHoldsThePaneAndTheList) {
  RAZAZU& w = make();
  EXPECT_THAT(w.bottom_row_paned.call("panes").string_list(),
              ElementsAre(w.output_frame.path(), w.genai_sessions_panel.path()));
  EXPECT_EQ(w.bottom_row_paned.call("panecget", w.output_frame, "-minsize").str(), "150");
  EXPECT_EQ(w.bottom_row_paned.call("panecget", w.genai_sessions_panel, "-minsize").str(), "180");
  EXPECT_EQ(w.genai_sessions_panel.cget("-width"), "300");
  EXPECT_EQ(w.genai_sessions_panel.cget("-style"), "Sidebar.TFrame");
  EXPECT_EQ(w.output_text.cget("-state"), "disabled");
  EXPECT_EQ(w.output_text.cget("-wrap"), "word");
  EXPECT_EQ(w.output_text.cget("-height"), "12");
  EXPECT_THAT(w.output_text.call("cget", "-font").string_list(), ElementsAre(w.editor_font_family, "11"));
  EXPECT_EQ(w.request_listbox.cget("-exportselection"), "0");
  EXPECT_EQ(w.request_listbox.cget("-activestyle"), "none");
  EXPECT_EQ(w.request_context_menu.cget("-tearoff"), "0");
  EXPECT_EQ(app().menu_last_index(w.request_context_menu), -1);
  EXPECT_THAT(app().call("bind", w.request_listbox).string_list(), ::testing::Contains("<Button-3>"));
  EXPECT_THAT(app().call("bind", w.request_listbox).string_list(), ::testing::Not(::testing::Contains("<Button-2>")));
  // The user cannot type into the pane.
  w.output_text.call("insert", "end", "typed");
  EXPECT_EQ(pane(w), "");
}

TEST_F(SessionsTest, OnMacosTheMenuOpensFromTwoMoreClicks) {
  tk::ScopedMacosOverride mac(true);
  RAZAZU& w = make();
  EXPECT_THAT(app().call("bind", w.request_listbox).string_list(),
              ::testing::IsSupersetOf({"<Button-3>", "<Button-2>", "<Control-Button-1>"}));
}

TEST_F(SessionsTest, OpeningSessionsFillsTheListNewestFirst) {
  RAZAZU& w = make();
  set_text(w.model_text, "dvar int x;\n\n");
  std::string solve = open(w, "Solve: Solving model...");
  std::string id2 = w._clear_output("Solve: Solving model...");  // the same second
  EXPECT_EQ(solve, "2024-01-01 00:00:01.000000");
  EXPECT_THAT(rows(w),
              ElementsAre("2024-01-01 00:00:01" + kBullet + "Solve (2)", "2024-01-01 00:00:01" + kBullet + "Solve"));
  EXPECT_THAT(selection(w), ElementsAre("0"));
  EXPECT_EQ(w._current_output_session_id, id2);
  EXPECT_EQ(w._viewing_output_session_id, id2);
  EXPECT_EQ(pane(w), "Solve: Solving model...\n");
  EXPECT_EQ(w._get_output_session_artifacts(solve).at("model_text"), "dvar int x;");
  EXPECT_EQ(w._get_output_session_artifacts(solve).at("data_text"), "");

  // Output to a session that is not on view grows only its transcript.
  w._append_output("x = 1\n", solve);
  EXPECT_EQ(pane(w), "Solve: Solving model...\n");
  w._append_output("[exec rm -rf /] {unbalanced $HOME\n");  // the current session: shown as it is
  EXPECT_EQ(pane(w), "Solve: Solving model...\n[exec rm -rf /] {unbalanced $HOME\n");
  EXPECT_THAT(session_json()["output_sessions"][id2].get<std::string>(), HasSubstr("[exec rm -rf /]"));
  // Selecting the older row shows its whole transcript.
  w.request_listbox.call("selection", "clear", 0, "end");
  w.request_listbox.call("selection", "set", 1);
  select_event(w);
  EXPECT_EQ(pane(w), "Solve: Solving model...\nx = 1\n");
  EXPECT_EQ(w._viewing_output_session_id, solve);
  EXPECT_EQ(w._current_output_session_id, id2);
  EXPECT_EQ(session_json()["viewing_output_session_id"], solve);
  // A selection event on a row that names no session, or with no row
  // selected, changes nothing.
  w.request_listbox.call("insert", "end", "a row of no session");
  for (bool select_stray : {true, false}) {
    w.request_listbox.call("selection", "clear", 0, "end");
    if (select_stray) w.request_listbox.call("selection", "set", 2);
    select_event(w);
    EXPECT_EQ(pane(w), "Solve: Solving model...\nx = 1\n") << select_stray;
    EXPECT_EQ(w._viewing_output_session_id, solve) << select_stray;
  }
  w.request_listbox.call("delete", 2);
  // Output that reaches no session (none is current) still saves the file.
  w._current_output_session_id.reset();
  fs::remove(dir_ / ".mavrek_session");
  w._append_output("nowhere\n");
  EXPECT_EQ(session_json()["viewing_output_session_id"], solve);
  EXPECT_EQ(session_json()["output_sessions"][solve], "Solve: Solving model...\nx = 1\n");
}

TEST_F(SessionsTest, AnEmojiTypedIntoTheEditorReachesTheFileAsUtf8) {
  RAZAZU& w = make();
  set_text(w.model_text, "// " + kGrin + " \xC3\x85\n");
  std::string id = open(w, "Export model...");
  w._append_output("done " + kGrin + "\n");
  std::string bytes = session_file();
  EXPECT_THAT(bytes, HasSubstr("\"model_text\": \"// " + kGrin + " \xC3\x85\""));
  EXPECT_THAT(bytes, HasSubstr("\"Export model...\\ndone " + kGrin + "\\n\""));
  EXPECT_THAT(bytes, ::testing::Not(HasSubstr("\\u")));
  EXPECT_EQ(session_json()["output_session_label"][id], "Export");
}

// Saves made on a worker (coalesced while one is under way) leave the very
// bytes that saving at every change leaves, and the window's end writes
// nothing different; the next start fills the list from the event loop.
TEST_F(SessionsTest, BackgroundSavesLeaveTheSameFileAndRestoreAfterStart) {
  const auto start = clock_->now();
  auto fresh_app = [&] {
    restart_app();  // a closed scheduler takes no hand-back
    app_->services().clock = clock_;
  };
  auto run = [&](bool background) {
    fresh_app();
    clock_->set_now(start);
    fs::remove(dir_ / ".mavrek_session");
    RazazuOptions o = options();
    o.background_session_file = background;
    RAZAZU& w = make(std::move(o));
    w.model_text.call("insert", "1.0", "dvar int x;\n");
    open(w, "Solve: a");
    // Changes while a write is under way are only marked; the state they
    // leave is written next.
    w.flush_session_save();
    if (background) w.session_saver_->in_flight = true;
    for (int i = 0; i < 20; ++i) w._append_output("line " + std::to_string(i) + "\n");
    w.session_saver_->in_flight = false;
    w.data_text.call("insert", "1.0", "n = " + kGrin + ";\n");
    open(w, "Ask: b");
    w._append_output("done\n");
    w.flush_session_save();
    const std::string bytes = session_file();
    win_.reset();
    EXPECT_EQ(session_file(), bytes);
    return bytes;
  };
  const std::string background = run(true);
  EXPECT_EQ(background, run(false));
  EXPECT_THAT(background, HasSubstr(R"("Ask: b\ndone\n")"));

  fresh_app();
  RazazuOptions o = options();
  o.background_session_file = true;
  win_ = std::make_unique<RAZAZU>(*app_, std::move(o));
  RAZAZU& w = *win_;
  EXPECT_THAT(rows(w), IsEmpty());  // filled from the event loop only
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rows(w).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sched_->run_idle();  // the window's first idle turn (Tk draws it there)
    sched_->advance(0);  // the read starts once the window is drawn
    sched_->run_posted();
  }
  ASSERT_EQ(rows(w).size(), 2u);
  EXPECT_EQ(rows(w)[0], "2024-01-01 00:00:02" + kBullet + "Session");
  EXPECT_EQ(pane(w), "Ask: b\ndone\n");
}

// Every row clicked saves the session file on a worker, which hands its
// outcome back through the event loop. A thread that allocates through Tcl
// gets a cache of Tcl's allocator that stays after it ends: clicking through
// the rows leaves none behind.
TEST_F(SessionsTest, ClickingThroughTheRowsLeavesNoTclMemoryBehind) {
  // Tk's own scheduler: the hand-backs go through Tcl's event queue.
  win_.reset();
  app_.reset();
  app_ = std::make_unique<tk::App>();
  app_->services().message_boxes = boxes_;
  app_->services().clock = clock_;
  RAZAZU& w = make();
  const std::vector<std::string> ids{open(w, "Solve: a"), open(w, "Solve: b"), open(w, "Solve: c")};
  w.flush_session_save();
  app().update();
  auto click = [&](int row) {
    const std::vector<std::string> box = w.request_listbox.call("bbox", row).string_list();
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0]) + std::stoi(box[2]) / 2, y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    app().event_generate(w.request_listbox, "<Button-1>", {"-x", x, "-y", y});
    app().event_generate(w.request_listbox, "<ButtonRelease-1>", {"-x", x, "-y", y});
    ASSERT_EQ(w._viewing_output_session_id, ids[2 - row]);
    // Its save written and the outcome handed back.
    auto settled = [&] {
      std::lock_guard lock(w.session_saver_->mutex);
      return !w.session_saver_->in_flight && !w.session_saver_->unreported && !w._session_save_wanted;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!settled() && std::chrono::steady_clock::now() < until)
      if (!app().do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(settled());
  };
  for (int n = 0; n < 10; ++n) click(n % 3);
  const std::size_t caches = tk::App::tcl_allocator_caches();
  for (int n = 10; n < 50; ++n) click(n % 3);
  EXPECT_EQ(tk::App::tcl_allocator_caches(), caches);
}

TEST_F(SessionsTest, ClosingWritesTheFileAndTheNextStartRestoresIt) {
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "m.mod", std::ios::binary) << "dvar int y;\r\nminimize y;\r\n";
  {
    RAZAZU& w = make();
    std::string a = open(w, "Solve: a");
    open(w, "GenAI: Generating model and data...");
    w._append_output("more\n", a);
    w.model_file = (dir_ / "files" / "m.mod").string();
    w.data_file = (dir_ / "files" / "gone.dat").string();
    w.request_listbox.call("selection", "clear", 0, "end");
    w.request_listbox.call("selection", "set", 1);
    select_event(w);
    w._on_close();
  }
  SessionJson saved = session_json();
  EXPECT_EQ(saved["output_session_ids"].size(), 2u);
  // A second window on a fresh Tk reads it back.
  restart_app();
  app_->services().clock = clock_;
  RAZAZU& w = make();
  EXPECT_THAT(rows(w),
              ElementsAre("2024-01-01 00:00:02" + kBullet + "Generate", "2024-01-01 00:00:01" + kBullet + "Solve"));
  EXPECT_THAT(selection(w), ElementsAre("1"));
  EXPECT_EQ(pane(w), "Solve: a\nmore\n");
  EXPECT_EQ(app().text_get(w.model_text), "dvar int y;\nminimize y;\n");
  EXPECT_EQ(w.model_file, (dir_ / "files" / "m.mod").string());
  EXPECT_EQ(w.data_file, std::nullopt);  // its file is gone
  EXPECT_EQ(w.editor_notebook.call("tab", w.model_frame, "-text").str(), "Model: m.mod");
  EXPECT_EQ(w.editor_notebook.call("tab", w.data_frame, "-text").str(), "Data");
  EXPECT_THAT(logged_, IsEmpty());
}

// Another window in the folder (B) solves while this one (A, started first)
// runs: A's saves and its close keep B's session in the file, and A's list
// shows only its own. A session A restored at the next start and deleted
// does not come back, though B's next save still carried it.
TEST_F(SessionsTest, AnotherWindowsSessionsStayInTheFile) {
  const fs::path file = dir_ / ".mavrek_session";
  mavrek::logging::Logger& log = mavrek::logging::Logger::get("mavrek.ostrel_studio");
  SharedSessionFile b_file;
  OutputSessionStore b;
  std::string mine;
  {
    RAZAZU& w = make();
    clock_->advance(std::chrono::seconds(1));
    const std::string knapsack = b.open("Solve: Solving model...", clock_->now()).id;
    b.append("Optimal value: 42\n", knapsack);
    ASSERT_TRUE(b_file.save(file, b, std::nullopt, std::nullopt, clock_->now(), log).saved);
    clock_->advance(std::chrono::seconds(1));
    mine = open(w, "Solve: Solving model...");
    w._append_output("x = 1\n", mine);
    EXPECT_THAT(w._output_session_ids, ElementsAre(mine));
    w._on_close();
    SessionJson saved = session_json();
    EXPECT_THAT(saved["output_session_ids"], ElementsAre(mine, knapsack));
    EXPECT_EQ(saved["output_sessions"][knapsack], "Solve: Solving model...\nOptimal value: 42\n");
    EXPECT_EQ(saved["output_sessions"][mine], "Solve: Solving model...\nx = 1\n");
  }
  restart_app();
  app_->services().clock = clock_;
  RAZAZU& w = make();
  ASSERT_EQ(w._output_session_ids.size(), 2u);
  ASSERT_TRUE(b_file.save(file, b, std::nullopt, std::nullopt, clock_->now(), log).saved);  // carries `mine`
  const auto row = std::find(w._output_session_ids.begin(), w._output_session_ids.end(), mine);
  w.request_listbox.call("selection", "set", row - w._output_session_ids.begin());
  w._delete_selected_request();
  EXPECT_THAT(session_json()["output_session_ids"], ElementsAre(b._output_session_ids.front()));
  ASSERT_TRUE(b_file.save(file, b, std::nullopt, std::nullopt, clock_->now(), log).saved);
  EXPECT_THAT(session_json()["output_session_ids"], ElementsAre(b._output_session_ids.front()));
  EXPECT_THAT(logged_, IsEmpty());
}

// The files the start-up restore loads are unchanged text: nothing is
// offered for saving, a run leaves them as they are (CR LF line ends and
// time stamp included), the model is coloured as it lands and the data when
// its tab is selected.
TEST_F(SessionsTest, RestoredFilesAreUnchangedTextColouredAsTheyShow) {
  const fs::path model = dir_ / "m.mod", data = dir_ / "d.dat";
  const std::string model_bytes = "dvar int y;\r\nminimize y;\r\n", data_bytes = "n = 4;\r\n";
  std::ofstream(model, std::ios::binary) << model_bytes;
  std::ofstream(data, std::ios::binary) << data_bytes;
  {
    RAZAZU& w = make();
    w.model_file = model.string();
    w.data_file = data.string();
    w._save_session();
    settle_session_file();
  }
  restart_app();
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const fs::path& p : {model, data}) fs::last_write_time(p, long_ago);
  RAZAZU& w = make();
  settle_colouring();
  auto coloured = [&](const tk::Widget& editor, const char* tag) {
    return !editor.call("tag", "ranges", tag).string_list().empty();
  };
  EXPECT_EQ(app().text_get(w.model_text), "dvar int y;\nminimize y;\n");
  EXPECT_FALSE(w._editor_changed(w.model_text));
  EXPECT_FALSE(w._editor_changed(w.data_text));
  EXPECT_TRUE(coloured(w.model_text, "DVAR"));
  EXPECT_FALSE(coloured(w.data_text, "NUMBER"));
  w.editor_notebook.call("select", w.data_frame);
  app().update();
  settle_colouring();
  EXPECT_TRUE(coloured(w.data_text, "NUMBER"));

  EXPECT_EQ(w._ensure_model_data_saved(), std::pair(std::optional(model.string()), std::optional(data.string())));
  for (const fs::path& p : {model, data}) EXPECT_EQ(fs::last_write_time(p), long_ago) << p;
  EXPECT_EQ(mavrek::read_utf8_file(model.string()), model_bytes);
  EXPECT_EQ(mavrek::read_utf8_file(data.string()), data_bytes);
  w._on_close();  // nothing to ask: the window closes at once
  EXPECT_THAT(boxes(), IsEmpty());
  EXPECT_FALSE(app().root_alive());
}

TEST_F(SessionsTest, AFileThatCannotBeRestoredIsKeptAside) {
  std::ofstream(dir_ / ".mavrek_session", std::ios::binary) << R"(["not", "a", "session"])";
  RAZAZU& w = make();
  expect_kept_aside(w, "Failed to restore session state from .mavrek_session");
  // The next save writes a new file; the old one stays aside.
  open(w, "Solve: x");
  EXPECT_EQ(session_json()["output_session_ids"].size(), 1u);
  EXPECT_EQ(w.editor_notebook.call("tab", w.model_frame, "-text").str(), "Model");
}

TEST_F(SessionsTest, ADeeplyNestedFileIsKeptAsideAndTheWindowStarts) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string documents[] = {
      R"({"output_session_ids": ["a"], "output_sessions": {"a": "x"},
          "output_session_artifacts": {"a": {"model_text": )" +
          deep + "}}}",
      R"({"output_session_ids": ["a"], "output_sessions": {"a": )" + deep + "}}",
  };
  for (const std::string& document : documents) {
    // Each start on a fresh Tk, with nothing left from the one before.
    restart_app();
    app_->services().clock = clock_;
    fs::remove(dir_ / ".mavrek_session.corrupt-20240101-000000");
    logged_.clear();
    boxes_->clear();
    std::ofstream(dir_ / ".mavrek_session", std::ios::binary) << document;
    RAZAZU& w = make();
    expect_kept_aside(w, "Failed to read .mavrek_session");
  }
}

TEST_F(SessionsTest, AHundredMegabyteLineIsCutForDisplayOnly) {
  const std::string line(100'000'000, 'x');
  {
    SessionJson doc = {{"output_session_ids", {"a"}},
                       {"output_sessions", {{"a", "Solve: big\n" + line + "\nend\n"}}},
                       {"output_session_display", {{"a", "2024-01-01 00:00:00" + kBullet + "Solve"}}}};
    std::ofstream(dir_ / ".mavrek_session", std::ios::binary) << doc.dump();
  }
  // The process's CPU time, which other work on a loaded machine does not
  // stretch as it stretches the wall clock.
  const std::clock_t start = std::clock();
  RAZAZU& w = make();
  app().update();
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 30.0);
  const std::string shown = pane(w);
  EXPECT_LT(shown.size(), 20'000u);
  EXPECT_THAT(shown, ::testing::StartsWith("Solve: big\n" + std::string(MAX_DISPLAYED_LINE, 'x') + " ["));
  EXPECT_THAT(shown, HasSubstr("line cut for display: " + std::to_string(line.size() - MAX_DISPLAYED_LINE) +
                               " more bytes, kept whole in the session]\nend\n"));
  EXPECT_EQ(w.output_store().transcript("a").size(), line.size() + 16);
  EXPECT_TRUE(fs::exists(dir_ / ".mavrek_session"));
  EXPECT_THAT(logged_, IsEmpty());
}

// A large text reaches the pane a slice per turn of the event loop; the
// transcript and the file have it whole at once.
TEST_F(SessionsTest, ALargeAppendReachesThePaneInSlices) {
  struct Case {
    std::string text;
    std::size_t slice_bytes;
    std::vector<std::string> slices;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::vector<Case> cases = {
      {"ab\ncd\n", 64, {"ab\ncd\n"}},
      // After the last line feed that fits.
      {"ab\ncd\nef\n", 7, {"ab\ncd\n", "ef\n"}},
      {"ab\n" + kGrin + "cd", 6, {"ab\n", kGrin + "cd"}},
      // A line longer than a slice: at character boundaries.
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a" + kGrin + kGrin + "b", 4, {"a", kGrin, kGrin, "b"}},
      {e_acute + kGrin, 2, {e_acute, kGrin}},
  };
  RAZAZU& w = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string id = open(w, "");
    w._output_pane_slice_bytes = c.slice_bytes;
    w._append_output(c.text);
    EXPECT_EQ(w.output_store().transcript(id), c.text);
    EXPECT_EQ(session_json()["output_sessions"][id].get<std::string>(), c.text);
    std::string shown;
    for (const std::string& slice : c.slices) {
      shown += slice;
      EXPECT_EQ(pane(w), shown);
      EXPECT_EQ(w.output_text.cget("-state"), "disabled");
      sched_->advance(1);
    }
    EXPECT_EQ(pane(w), c.text);
  }

  // Many lines: every slice shows the end, as one insert did.
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + "\n";
  w._output_pane_slice_bytes = 1000;
  open(w, "Solve: many");
  app().update();
  w._append_output(lines);
  EXPECT_LT(pane(w).size(), 1100u);
  for (int turn = 0; turn < 3; ++turn) {
    app().update();
    EXPECT_EQ(w.output_text.call("yview").string_list().back(), "1.0");
    sched_->advance(1);
  }
  settle_output_pane();
  app().update();
  EXPECT_EQ(pane(w), "Solve: many\n" + lines);
  EXPECT_EQ(w.output_text.call("yview").string_list().back(), "1.0");
}

// Writes while slices are pending: a later append goes after them; a write
// that replaces the pane (showing another session, New Session) drops them.
TEST_F(SessionsTest, PendingSlicesKeepOrderAndGiveWayToANewView) {
  RAZAZU& w = make();
  w._output_pane_slice_bytes = 4;
  const std::string first = open(w, "");
  w._append_output("aaaa\nbbbb\n");
  w._append_output("cc\n");
  EXPECT_EQ(pane(w), "aaaa");
  settle_output_pane();
  EXPECT_EQ(pane(w), "aaaa\nbbbb\ncc\n");
  EXPECT_EQ(pane(w), w.output_store().transcript(first));

  struct Case {
    std::string name;
    std::function<void()> replace;
    std::function<std::string()> shown;
  };
  const std::vector<Case> cases = {
      {"show another session", [&] { w._show_output_session(first); },
       [&] { return w.output_store().transcript(first); }},
      {"new session",
       [&] {
         boxes_->push_reply("yes");
         w.new_session();
       },
       [] { return std::string("Session cleared.\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(w, "");
    w._append_output("0123\n4567\n89ab\n");
    EXPECT_EQ(pane(w), "0123");
    c.replace();
    EXPECT_THAT(c.shown(), ::testing::StartsWith(pane(w)));
    sched_->advance(100);
    EXPECT_EQ(pane(w), c.shown());
    EXPECT_EQ(w.output_text.cget("-state"), "disabled");
  }
}

TEST_F(SessionsTest, ContextMenuStatesFollowTheSnapshot) {
  RAZAZU& w = make();
  right_click(w, -1);  // an empty list: nothing selected
  EXPECT_EQ(w._last_request_popup_index, std::nullopt);
  EXPECT_THAT(menu_states(w), ElementsAre("Preview:disabled", "Diff:disabled", "Restore:disabled", "---",
                                          "Change label:normal", "Delete entry:normal"));
  std::string old_command = w.request_context_menu.call("entrycget", 0, "-command").str();

  std::string plain = open(w, "Solve: a");
  std::string data_only = open(w, "Solve: b");
  w._output_session_artifacts[plain] = {};
  w._output_session_artifacts[data_only] = {{"data_text", ""}};
  right_click(w, 1);
  EXPECT_THAT(menu_states(w), ElementsAre("Preview:disabled", "Diff:disabled", "Restore:disabled", "---",
                                          "Change label:normal", "Delete entry:normal"));
  EXPECT_EQ(w._last_request_popup_index, 1);
  EXPECT_THAT(selection(w), ElementsAre("1"));
  EXPECT_EQ(w._viewing_output_session_id, data_only);  // the click shows nothing
  right_click(w, 0);
  EXPECT_EQ(menu_states(w)[0], "Preview:normal");
  // The old entries' commands are freed at every rebuild.
  EXPECT_FALSE(app().command_exists(tk::Command{old_command}));
  right_click(w, -1);  // below the rows: the last row
  EXPECT_EQ(w._last_request_popup_index, 1);
  // With no selection, the right-clicked row is the designated one.
  w.request_listbox.call("selection", "clear", 0, "end");
  EXPECT_EQ(w._get_selected_request_session_id(), plain);
  w._output_session_ids.pop_back();
  EXPECT_EQ(w._get_selected_request_session_id(), std::nullopt);
}

TEST_F(SessionsTest, DeleteShowsTheSessionThatTakesTheRow) {
  RAZAZU& w = make();
  std::string a = open(w, "Solve: a"), b = open(w, "Solve: b"), c = open(w, "Solve: c");
  w._append_output("more of b\n", b);
  // Row 0 of three: the former second session is shown.
  w.request_listbox.call("selection", "set", 0);
  w._delete_selected_request();
  EXPECT_THAT(boxes(), ElementsAre("Delete Session: Delete the selected session?"));
  EXPECT_THAT(w._output_session_ids, ElementsAre(b, a));
  EXPECT_EQ(rows(w).size(), 2u);
  EXPECT_THAT(selection(w), ElementsAre("0"));
  EXPECT_EQ(pane(w), "Solve: b\nmore of b\n");
  EXPECT_EQ(w._current_output_session_id, b);
  EXPECT_EQ(w.status_message_var.get(), "Session deleted.");
  EXPECT_EQ(w._output_sessions.count(c), 0u);
  EXPECT_EQ(session_json()["output_session_ids"].size(), 2u);

  // The running operation's session is refused; "no" changes nothing.
  set_running(w, b);
  boxes_->clear();
  w._delete_selected_request();
  EXPECT_THAT(boxes(), ElementsAre("Delete Session: The active output session cannot be deleted while its "
                                   "operation is running."));
  boxes_->push_reply("no");
  set_running(w, std::nullopt);
  w._delete_selected_request();
  EXPECT_THAT(w._output_session_ids, ElementsAre(b, a));

  // The last row: the new last row is shown. With no selection the
  // right-clicked row is deleted.
  right_click(w, 1);
  w.request_listbox.call("selection", "clear", 0, "end");
  w._delete_selected_request();
  EXPECT_THAT(w._output_session_ids, ElementsAre(b));
  EXPECT_EQ(pane(w), "Solve: b\nmore of b\n");

  // The only session: list and pane empty, and the file is not written.
  std::string before = session_file();
  w.request_listbox.call("selection", "set", 0);
  w._delete_selected_request();
  EXPECT_THAT(rows(w), IsEmpty());
  EXPECT_EQ(pane(w), "");
  EXPECT_EQ(w._current_output_session_id, std::nullopt);
  EXPECT_EQ(w._viewing_output_session_id, std::nullopt);
  EXPECT_EQ(session_file(), before);
  // A remembered row that no longer exists deletes nothing.
  boxes_->clear();
  w._delete_selected_request();
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(SessionsTest, RelabelThroughTheDialog) {
  RAZAZU& w = make();
  std::string a = open(w, "Export model...");
  std::string b = open(w, "Solve: b");
  w.request_listbox.call("selection", "clear", 0, "end");
  w.request_listbox.call("selection", "set", 1);

  answer_dialog("  Best run\xC2\xA0 ");
  w._rename_selected_request();
  EXPECT_EQ(dialog_initial_, "Export");
  EXPECT_TRUE(dialog_selected_);
  EXPECT_TRUE(toplevels("Change label").empty());
  EXPECT_EQ(w._output_session_label.at(a), "Best run");
  EXPECT_THAT(rows(w)[1], "2024-01-01 00:00:01" + kBullet + "Best run");
  EXPECT_THAT(selection(w), ElementsAre("1"));
  EXPECT_EQ(w._viewing_output_session_id, b);  // the pane keeps its session
  EXPECT_EQ(session_json()["output_session_label"][a], "Best run");

  // Refused answers show why and change nothing.
  const std::string e50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\xC3\xA9";
    return s;
  }();
  struct Case {
    std::string answer, error;
  } refused[] = {{" \t\xC2\xA0 ", "Change label: The session label cannot be empty."},
                 {e50 + "x", "Change label: The session label cannot exceed 50 characters."}};
  for (const auto& c : refused) {
    boxes_->clear();
    answer_dialog(c.answer);
    w._rename_selected_request();
    EXPECT_THAT(boxes(), ElementsAre(c.error));
    EXPECT_EQ(w._output_session_label.at(a), "Best run");
  }
  answer_dialog("  " + e50 + "  ");
  w._rename_selected_request();
  EXPECT_EQ(w._output_session_label.at(a), e50);

  // Cancel, Escape and closing the window leave everything.
  std::string before = session_file();
  for (const char* how : {"button", "escape", "close"}) {
    clock_->advance(std::chrono::seconds(1));  // a save would change saved_at
    answer_dialog(std::nullopt, how);
    w._rename_selected_request();
    EXPECT_TRUE(toplevels("Change label").empty()) << how;
    EXPECT_EQ(w._output_session_label.at(a), e50) << how;
    EXPECT_EQ(session_file(), before) << how;
  }
  // Return confirms, and so does Return with Control held: a dialog the
  // user types into is no question box.
  for (const char* how : {"return", "control-return"}) {
    answer_dialog(how, how);
    w._rename_selected_request();
    EXPECT_EQ(w._output_session_label.at(a), how);
  }
}

TEST_F(SessionsTest, ARowOpenedWhileTheDialogIsUpMovesTheRelabelledRow) {
  RAZAZU& w = make();
  std::string a = open(w, "Solve: a");
  std::string b = open(w, "Solve: b");  // the same label in another second
  w.request_listbox.call("selection", "clear", 0, "end");
  w.request_listbox.call("selection", "set", 0);
  std::string opened;
  answer_dialog("Solve", "button", [&] { opened = w._clear_output("Solve: c"); });
  w._rename_selected_request();
  EXPECT_THAT(w._output_session_ids, ElementsAre(opened, b, a));
  EXPECT_EQ(rows(w)[1], "2024-01-01 00:00:02" + kBullet + "Solve");
  EXPECT_THAT(selection(w), ElementsAre("1"));
  EXPECT_EQ(rows(w)[0], w._output_session_display.at(opened));
  // The session is deleted while the dialog is up: no row, label or saved
  // trace of it comes back.
  boxes_->push_reply("yes");
  answer_dialog("Gone", "button", [&] { w._delete_selected_request(); });
  w._rename_selected_request();
  EXPECT_THAT(w._output_session_ids, ElementsAre(opened, a));
  EXPECT_EQ(rows(w).size(), 2u);
  EXPECT_EQ(w._output_session_label.count(b), 0u);
  EXPECT_EQ(w._output_session_display.count(b), 0u);
  w._save_session();
  EXPECT_THAT(session_file(), ::testing::Not(HasSubstr("Gone")));
  // Nothing designated: no dialog.
  w.request_listbox.call("selection", "clear", 0, "end");
  w._last_request_popup_index = 7;
  w._rename_selected_request();
  EXPECT_TRUE(toplevels("Change label").empty());
}

TEST_F(SessionsTest, PreviewDiffAndRestoreOfASnapshot) {
  RAZAZU& w = make();
  // Nothing designated: the "Models" box, no window, no question.
  w._show_session_model_preview();
  w._show_session_model_diff();
  w._restore_session_model();
  EXPECT_THAT(boxes(), ElementsAre("Models: No saved model/data pair is associated with the selected session.",
                                   "Models: No saved model/data pair is associated with the selected session.",
                                   "Models: No saved model/data pair is associated with the selected session."));

  set_text(w.model_text, "a\nb\nc\n");
  set_text(w.data_text, "d = 1;\n");
  std::string id = open(w, "Solve: x");
  set_text(w.model_text, "a\nB\nc\n");
  w._show_session_model_preview();
  auto previews = toplevels("Preview Session Model");
  ASSERT_EQ(previews.size(), 1u);
  app().update();
  EXPECT_EQ(app().call("wm", "geometry", previews[0]).str().substr(0, 7), "980x700");
  auto preview_texts = descendants(previews[0], "Text");
  ASSERT_EQ(preview_texts.size(), 2u);
  EXPECT_EQ(app().text_get(preview_texts[0]), "a\nb\nc");
  EXPECT_EQ(preview_texts[0].cget("-state"), "disabled");
  auto notebook = descendants(previews[0], "TNotebook");
  ASSERT_EQ(notebook.size(), 1u);
  EXPECT_EQ(notebook[0].call("tab", 0, "-text").str(), "Model");
  EXPECT_EQ(notebook[0].call("tab", 1, "-text").str(), "Data");

  w.set_theme("darkly");
  w._show_session_model_diff();
  auto diffs = toplevels("Diff Against Current Model");
  ASSERT_EQ(diffs.size(), 1u);
  auto views = descendants(diffs[0], "Text");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(app().text_get(views[0]), "--- Historical\n+++ Current\n\n  a\n- b\n+ B\n  c\n");
  // The unchanged data editor shows no change (its final line feed is none).
  EXPECT_EQ(app().text_get(views[1]), "--- Historical\n+++ Current\n\n  d = 1;\n");
  EXPECT_THAT(views[0].call("tag", "ranges", "diff_remove").string_list(), ElementsAre("5.0", "6.0"));
  EXPECT_THAT(views[0].call("tag", "ranges", "diff_add").string_list(), ElementsAre("6.0", "7.0"));
  EXPECT_THAT(views[0].call("tag", "ranges", "diff_header").string_list(), ElementsAre("1.0", "4.0"));
  EXPECT_EQ(views[0].cget("-bg"), "#1f2329");
  EXPECT_EQ(views[0].call("tag", "cget", "diff_add", "-foreground").str(), "#7ee787");
  EXPECT_EQ(views[0].cget("-state"), "disabled");
  EXPECT_THAT(views[0].call("cget", "-font").string_list(), ElementsAre(w.editor_font_family, "11"));
  for (auto& top : diffs) top.destroy();
  for (auto& top : previews) top.destroy();

  // Restore: only the data snapshot is present.
  w._output_session_artifacts[id] = {{"data_text", "d = 2;"}};
  w.model_file = "m.mod";
  w.data_file = "d.dat";
  set_running(w, id);
  boxes_->clear();
  w._restore_session_model();
  EXPECT_THAT(boxes(), ElementsAre(refusal("Restore Model")));  // no question
  set_running(w, std::nullopt);
  boxes_->clear();
  boxes_->push_reply("no");
  w._restore_session_model();
  EXPECT_EQ(app().text_get(w.data_text), "d = 1;\n");
  w._restore_session_model();
  EXPECT_THAT(boxes(), ElementsAre("Restore Model: Restore the selected model/data pair into the editors?",
                                   "Restore Model: Restore the selected model/data pair into the editors?"));
  EXPECT_EQ(app().text_get(w.data_text), "d = 2;");
  EXPECT_EQ(app().text_get(w.model_text), "a\nB\nc\n");
  EXPECT_EQ(w.model_file, "m.mod");
  EXPECT_EQ(w.data_file, std::nullopt);
  EXPECT_EQ(w.editor_notebook.call("tab", w.data_frame, "-text").str(), "Data: session snapshot");
  EXPECT_EQ(w.editor_notebook.call("tab", w.model_frame, "-text").str(), "Model");
  EXPECT_EQ(w.status_message_var.get(), "Model restored from session");
}

// After a command that replaces editor text, the caret read-out is the
// selected editor's, whichever editor the command touched last, and both
// editors are coloured and checked for their new text.
TEST_F(SessionsTest, TheCaretReadOutFollowsTheSelectedEditor) {
  auto dialogs = std::make_shared<tk::ScriptedFileDialogs>();
  app_->services().file_dialogs = dialogs;
  RAZAZU& w = make();
  set_text(w.model_text, "a\nbb\nccc");
  set_text(w.data_text, "d = 1;");
  const std::string id = open(w, "Solve: x");
  w._output_session_artifacts[id] = {{"model_text", "m\nmm"}, {"data_text", "n = 22;"}};
  const fs::path data = dir_ / "d.dat";
  std::ofstream(data) << "x = 1;\ny = 2;";
  auto readout_is_selected_editors = [&](const char* when) {
    SCOPED_TRACE(when);
    const tk::Widget selected = w.editor_notebook.call("index", "current").to_int() == 0 ? w.model_text : w.data_text;
    EXPECT_EQ(w.status_caret_var.get(), caret_readout(selected.call("index", "insert").str()));
  };
  // Every tag's ranges in both editors, their last check's message (an
  // emptied editor keeps no other trace of its check) and the read-out.
  auto colouring = [&] {
    settle_colouring();
    std::vector<std::string> out{w.status_syntax_var.get()};
    for (const tk::Widget& text : {w.model_text, w.data_text}) {
      out.push_back(w._last_syntax_error_by_widget[text.path()].value_or("no error"));
      for (const std::string& tag : text.call("tag", "names").string_list()) {
        if (tag == "sel") continue;
        out.push_back(tag + ":" + text.call("tag", "ranges", tag).str());
      }
    }
    return out;
  };
  auto colouring_is_current = [&] {
    const std::vector<std::string> shown = colouring();
    w.highlight(w.model_text, false);
    w.highlight(w.data_text, true);
    EXPECT_EQ(shown, colouring());
  };
  const struct {
    const char* command;
    std::function<void()> run;
  } cases[] = {
      {"Open Data",
       [&] {
         dialogs->push_open(data.string());
         w.open_data();
       }},
      {"Restore",
       [&] {
         boxes_->push_reply("yes");
         w._restore_session_model();
         EXPECT_EQ(app().text_get(w.model_text), "m\nmm");
       }},
      {"New Session",
       [&] {
         // Texts with errors whose marks and read-out the cleared editors drop.
         set_text(w.model_text, "dvar int x\nmaximize x");
         set_text(w.data_text, "n = ;");
         w.highlight(w.model_text, false);
         w.highlight(w.data_text, true);
         settle_colouring();
         ASSERT_TRUE(w._last_syntax_error_by_widget[w.model_text.path()]);
         boxes_->push_reply("yes");
         w.new_session();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (const tk::Widget* shown : {&w.model_text, &w.data_text}) {
      w.model_text.call("mark", "set", "insert", "2.1");
      w.data_text.call("mark", "set", "insert", "1.3");
      w.editor_notebook.call("select", *shown == w.model_text ? w.model_frame : w.data_frame);
      // The tab change's event is delivered now, not after the command,
      // where it would set the read-out right whatever the command did.
      app().update();
      w.on_tab_changed();                      // the read-out shows the marks just set
      w._mark_editor_unchanged(w.model_text);  // no save-changes question
      w._mark_editor_unchanged(w.data_text);
      w._last_request_popup_index.reset();
      w.request_listbox.call("selection", "clear", 0, "end");
      if (!w._output_session_ids.empty()) w.request_listbox.call("selection", "set", 0);
      c.run();
      readout_is_selected_editors("after the command");
      colouring_is_current();
      app().update();
      readout_is_selected_editors("after its events");
    }
  }
}

// Another program holds the session file's lock: the saves on the worker go
// on without it once their (here shortened) bound has passed and the status
// bar says so; New Session and the close go on likewise, and the file holds
// every session the window listed.
TEST_F(SessionsTest, AHeldLockHoldsNoSaveAndTheStatusBarSaysSo) {
  ostrel::testing::LockHolder holder(dir_ / ".mavrek_session.lock");
  ASSERT_TRUE(holder.held());
  RazazuOptions o = options();
  o.background_session_file = true;
  RAZAZU& w = make(std::move(o));
  w.session_saver_->file.set_lock_wait(std::chrono::milliseconds(50));
  const std::string a = open(w, "Solve: a");
  const std::string notice =
      "Another program holds '.mavrek_session.lock': the sessions were saved without waiting for it.";
  // Said in the session whose opening asked for the save.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!w._output_sessions[a].ends_with("\n" + notice + "\n") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sched_->run_posted();
  }
  EXPECT_EQ(w._output_sessions[a], "Solve: a\n\n" + notice + "\n");
  EXPECT_THAT(session_json()["output_session_ids"], ElementsAre(a));

  boxes_->push_reply("yes");
  w.new_session();
  EXPECT_FALSE(fs::exists(dir_ / ".mavrek_session"));
  EXPECT_EQ(w.status_message_var.get(), "Session cleared.");
  const std::string b = open(w, "Solve: b");
  const std::string c = open(w, "Solve: c");
  w._on_close();
  EXPECT_THAT(session_json()["output_session_ids"], ElementsAre(c, b));
  EXPECT_THAT(logged_, IsEmpty());
}

TEST_F(SessionsTest, NewSessionClearsEverythingAndDeletesTheFile) {
  RAZAZU& w = make();
  set_text(w.model_text, "dvar int x;");
  set_running(w, open(w, "Solve: a"));
  w.model_file = "m.mod";
  w.new_session();
  EXPECT_THAT(boxes(), ElementsAre(refusal("New Session")));
  EXPECT_EQ(w.status_message_var.get(), refusal("New Session").substr(13));
  EXPECT_EQ(rows(w).size(), 1u);
  set_running(w, std::nullopt);
  boxes_->clear();
  boxes_->push_reply("no");
  w.new_session();
  EXPECT_EQ(rows(w).size(), 1u);
  settle_session_file();
  EXPECT_TRUE(fs::exists(dir_ / ".mavrek_session"));

  // A complete temporary sibling left by a failed rename goes too, or the
  // next start would read it back.
  std::ofstream(dir_ / ".mavrek_session.tmp", std::ios::binary) << session_file();
  w.editor_notebook.call("select", w.data_frame);
  w.new_session();
  EXPECT_FALSE(fs::exists(dir_ / ".mavrek_session.tmp"));
  EXPECT_THAT(boxes(), ElementsAre("New Session: Are you sure you want to proceed? This will clear the current "
                                   "editors and session history.",
                                   "New Session: Are you sure you want to proceed? This will clear the current "
                                   "editors and session history."));
  EXPECT_EQ(app().text_get(w.model_text), "");
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_THAT(rows(w), IsEmpty());
  EXPECT_TRUE(w._output_sessions.empty());
  EXPECT_EQ(w._current_output_session_id, std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / ".mavrek_session"));
  EXPECT_EQ(app().text_get(w.output_text, "1.0", "end-1c"), "Session cleared.\n");
  EXPECT_EQ(w.status_message_var.get(), "Session cleared.");
  EXPECT_EQ(w.editor_notebook.call("select").str(), w.model_frame.path());
  EXPECT_THAT(logged_, IsEmpty());

  // A session file that cannot be removed is logged; the rest is cleared.
  open(w, "Solve: b");
  settle_session_file();
  fs::remove(dir_ / ".mavrek_session");
  fs::create_directories(dir_ / ".mavrek_session" / "inside");
  w.new_session();
  EXPECT_THAT(logged_, ElementsAre("Failed to remove .mavrek_session file during new_session"));
  EXPECT_THAT(rows(w), IsEmpty());
  EXPECT_EQ(w.status_message_var.get(), "Session cleared.");
}

// New Session's question in the toolkit's own box: Return with Control held
// answers nothing and the box stays up; Return then answers with the button
// that has the focus.
TEST_F(SessionsTest, NewSessionsQuestionIgnoresReturnWithControl) {
  RAZAZU& w = make();
  app().update();
  set_text(w.model_text, "dvar int x;");
  open(w, "Solve: a");
  app_->services().message_boxes = std::make_shared<tk::TkMessageBoxes>(app());
  auto find = [&]() -> std::optional<tk::Widget> {
    const tk::Widget box = app().widget(".__tk__messagebox");
    if (!box.exists()) return std::nullopt;
    return box;
  };
  struct Case {
    std::vector<std::string> keys, focused;
    bool cleared;
  };
  for (const Case& c : {Case{{"<Control-Return>", "<Tab>", "<Return>"}, {"Yes", "Yes", "No"}, false},
                        Case{{"<Control-Return>", "<Return>"}, {"Yes", "Yes"}, true}}) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    auto seen = press_keys_in_box(find, c.keys);
    w.new_session();
    EXPECT_EQ(seen->notes, c.focused);
    EXPECT_FALSE(find());
    EXPECT_EQ(app().text_get(w.model_text), c.cleared ? "" : "dvar int x;");
    EXPECT_EQ(rows(w).size(), c.cleared ? 0u : 1u);
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
