// Window tests: need a display (Xvfb under ./test.sh).
#include "ostrel_studio/tk/app.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "ostrel_studio/tk/offsets.h"
#include "ostrel_studio/tk/scheduler.h"

namespace ostrel::tk {
namespace {

using namespace std::chrono_literals;

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600 from bytes

// Tcl substitution, variable, brace and backslash traps, an emoji and a NUL.
std::string hostile_text() {
  std::string s = "[exec touch x] [set ::pwned 1] $HOME {unbalanced \\ \" ;";
  s += kGrin;
  s.push_back('\0');
  s += "}end";
  return s;
}

struct CaptureReports {
  std::vector<std::string> reports;
  CaptureReports() {
    set_callback_error_sink([this](const std::string& r) { reports.push_back(r); });
  }
  ~CaptureReports() { set_callback_error_sink(nullptr); }
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any `exec touch x` would land here.
    dir_ = std::filesystem::temp_directory_path() / ("tk_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    app_ = std::make_unique<App>();
  }
  void TearDown() override {
    app_.reset();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }
  bool nothing_ran() {
    return !std::filesystem::exists(dir_ / "x") && !app_->call("info", "exists", "::pwned").to_bool();
  }
  // Pumps events until pred() or the deadline.
  template <class P>
  bool pump_until(P pred, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < end) {
      if (!app_->do_one_event(false)) std::this_thread::sleep_for(1ms);
    }
    return pred();
  }

  std::filesystem::path dir_, old_cwd_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, HostileTextRoundTripsThroughWidgetsAndRunsNothing) {
  App& app = *app_;
  const std::string h = hostile_text();

  Widget text = app.create("text", app.root());
  text.call("insert", "end", h);
  EXPECT_EQ(app.text_get(text), h);

  Widget label = app.create("ttk::label", app.root(), {"-text", h});
  EXPECT_EQ(label.cget("-text"), h);

  // Menu labels that Tk would read as a pattern or a number.
  Widget menu = app.create("menu", app.root(), {"-tearoff", 0});
  for (const char* l : {"*", "0", "last"}) menu.call("add", "command", "-label", l);
  menu.call("add", "command", "-label", h);
  EXPECT_EQ(menu.call("entrycget", 3, "-label").str(), h);
  EXPECT_EQ(app.menu_index_of(menu, h), 3);
  EXPECT_EQ(app.menu_index_of(menu, "0"), 1);
  EXPECT_EQ(app.menu_index_of(menu, "last"), 2);
  EXPECT_EQ(app.menu_index_of(menu, "absent"), -1);

  Var v = app.make_var(h);
  Widget bound = app.create("ttk::label", app.root(), {"-textvariable", v});
  EXPECT_EQ(v.get(), h);
  EXPECT_EQ(bound.cget("-text"), h);
  v.set(h + h);
  EXPECT_EQ(bound.cget("-text"), h + h);

  // An event field carrying the text reaches the handler unchanged.
  std::string received;
  text.pack();
  app.update();
  app.bind(text.path(), "<<Carry>>", [&](const EventArgs& e) { received = e.at(1); }, false, {"%W", "%d"});
  app.event_generate(text, "<<Carry>>", {"-data", h});
  EXPECT_EQ(received, h);

  EXPECT_TRUE(nothing_ran());
}

// Work for when no box is up waits for the last one to close, and again
// for one the closing code opens at once, whose nested loop runs posted
// work: it never runs while a box is up.
TEST_F(AppTest, WorkForWhenNoBoxIsUpNeverRunsUnderOne) {
  auto sched = std::make_shared<ManualScheduler>();
  app_->services().scheduler = sched;
  std::vector<int> depths;  // the modal depth each time the work ran
  app_->when_no_modal([&] { depths.push_back(app_->modal_depth()); });
  EXPECT_EQ(depths, std::vector<int>{0});  // none up: at once
  {
    App::ModalScope first(*app_);
    app_->when_no_modal([&] { depths.push_back(app_->modal_depth()); });
    { App::ModalScope nested(*app_); }
    sched->run_posted();
    EXPECT_EQ(depths.size(), 1u);
  }
  {
    App::ModalScope next(*app_);  // opened by the code that closed the first
    sched->run_posted();
    EXPECT_EQ(depths.size(), 1u);
  }
  sched->run_posted();
  EXPECT_EQ(depths, (std::vector<int>{0, 0}));
}

TEST_F(AppTest, HalfOfASplitEmojiComesBackAsReplacementCharacter) {
  // Tcl counts an emoji as two characters; taking one half must still give
  // valid UTF-8.
  Obj half = app_->call("string", "range", "a" + kGrin + "b", 0, 1);
  EXPECT_EQ(half.str(), "a\xEF\xBF\xBD");
  EXPECT_EQ(app_->call("string", "range", "a" + kGrin + "b", 1, 3).str(), kGrin + "b");
}

TEST_F(AppTest, CharacterOffsetPastAnEmojiMapsToTheRightTkIndex) {
  App& app = *app_;
  const std::string content = "a" + kGrin + "b\n" + kGrin + kGrin + "\xC3\xA9z";
  Widget text = app.create("text", app.root());
  text.call("insert", "1.0", content);
  TextOffsets t(content);
  EXPECT_EQ(t.tk_index(2), "1.3");
  for (std::size_t cp = 0; cp < t.code_points(); ++cp) {
    SCOPED_TRACE(cp);
    std::string expected = content.substr(t.cp_to_byte(cp), t.cp_to_byte(cp + 1) - t.cp_to_byte(cp));
    EXPECT_EQ(app.text_get(text, t.tk_index(cp), t.tk_index(cp + 1)), expected);
    // And back: Tk's own index of the character agrees.
    EXPECT_EQ(t.tk_index_to_cp(text.call("index", t.tk_index(cp)).str()), cp);
  }
  EXPECT_EQ(text.call("index", "end-1c").str(), t.tk_index(t.code_points()));
}

TEST_F(AppTest, ThrowingCallbackIsPrintedWithItsKindAndTheLoopGoesOn) {
  App& app = *app_;
  CaptureReports capture;
  Widget frame = app.create("frame", app.root(), {"-width", 50, "-height", 50});
  frame.pack();
  app.update();  // Tk delivers generated events only to windows that exist on screen
  bool second = false, class_binding = false, timer_after = false;
  app.bind(frame.path(), "<<Go>>", [] { throw std::out_of_range("boom"); });
  app.bind(
      frame.path(), "<<Go>>", [&] { second = true; }, /*add=*/true);
  app.bind("Frame", "<<Go>>", [&] { class_binding = true; });
  app.scheduler().after(0, [&] { app.event_generate(frame, "<<Go>>"); });
  app.scheduler().after(20, [&] {
    timer_after = true;
    app.quit();
  });
  app.mainloop();
  EXPECT_TRUE(second);
  EXPECT_TRUE(class_binding);
  EXPECT_TRUE(timer_after);
  ASSERT_EQ(capture.reports.size(), 1u);
  EXPECT_EQ(capture.reports[0], "Exception in Tk callback\nstd::out_of_range: boom\n");
}

TEST_F(AppTest, CallbackErrorsGoToStderrByDefault) {
  App& app = *app_;
  Command c = app.command([] { throw TkError("widget gone"); });
  ::testing::internal::CaptureStderr();
  app.call(c);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Exception in Tk callback\nTkError: widget gone\n");
}

TEST_F(AppTest, BackgroundErrorsArePrintedNotShownInADialog) {
  App& app = *app_;
  CaptureReports capture;
  app.call("after", 0, std::vector<std::string>{"error", "late failure"});
  app.update();
  ASSERT_EQ(capture.reports.size(), 1u);
  EXPECT_EQ(capture.reports[0].rfind("Exception in Tk callback\nTkError: late failure\n", 0), 0u) << capture.reports[0];
  EXPECT_EQ(app.call("winfo", "children", ".").str(), "");  // no dialog window
}

TEST_F(AppTest, BreakStopsTheRemainingBindingsAndFieldsArePassed) {
  App& app = *app_;
  Widget frame = app.create("frame", app.root(), {"-width", 20, "-height", 20});
  frame.pack();
  app.update();
  app.set_bindtags(frame, {"first", "second"});
  std::vector<std::string> seen;
  bool stop = true;
  app.bind("first", "<<Go>>",
           [&](const EventArgs& e) {
             seen = e;
             return stop ? Flow::Break : Flow::Continue;
           },
           false, {"%W", "%x", "%y"});
  bool second = false;
  app.bind("second", "<<Go>>", [&] { second = true; });
  app.event_generate(frame, "<<Go>>", {"-x", 3, "-y", 4});
  EXPECT_EQ(seen, (EventArgs{frame.path(), "3", "4"}));
  EXPECT_FALSE(second);
  stop = false;
  app.event_generate(frame, "<<Go>>");
  EXPECT_TRUE(second);
  EXPECT_THROW(app.bind("first", "<<Go>>", [] {}, false, {"%W; exec rm"}), TkError);
}

TEST_F(AppTest, CommandsBindingsAndVariablesAreFreedWithTheirWidget) {
  App& app = *app_;
  Widget menu = app.create("menu", app.root(), {"-tearoff", 0});
  Command cmd = menu.command([] {});
  Var var = app.make_var(1, menu);
  int writes = 0;
  var.on_write([&] { ++writes; });
  var.set(2);
  EXPECT_EQ(writes, 1);
  menu.bind("<<Rebuild>>", [] {});
  std::string bind_cmd = app.call("bind", menu, "<<Rebuild>>").str();
  bind_cmd = bind_cmd.substr(0, bind_cmd.find(' '));
  ASSERT_TRUE(app.call("info", "commands", bind_cmd).str() == bind_cmd);
  menu.call("add", "radiobutton", "-label", "x", "-variable", var, "-command", cmd);

  menu.destroy();
  EXPECT_FALSE(app.command_exists(cmd));
  EXPECT_EQ(app.call("info", "commands", cmd).str(), "");
  EXPECT_EQ(app.call("info", "commands", bind_cmd).str(), "");
  EXPECT_FALSE(var.alive());
  EXPECT_FALSE(app.call("info", "exists", var.name()).to_bool());
  EXPECT_THROW(var.get(), TkError);
  menu.destroy();  // already gone: harmless
}

TEST_F(AppTest, CallbackMayDestroyTheWidgetThatOwnsIt) {
  App& app = *app_;
  Widget dialog = app.create("toplevel", app.root());
  Widget close = app.create("ttk::button", dialog);
  std::string captured = "still alive";
  Command cmd = close.command([&app, dialog, captured] {
    dialog.destroy();  // frees this very command
    app.update_idletasks();
    EXPECT_EQ(captured, "still alive");  // the closure outlives its command
  });
  close.configure({"-command", cmd});
  close.call("invoke");
  EXPECT_FALSE(app.command_exists(cmd));
  EXPECT_FALSE(dialog.exists());
}

// Timers due in the turn that destroys the main window still run; asking
// whether their widgets exist must then answer no, not fail.
TEST_F(AppTest, NoWidgetExistsOnceTheMainWindowIsGone) {
  App& app = *app_;
  Widget text = app.create("text", app.root());
  EXPECT_TRUE(text.exists());
  app.root().destroy();
  EXPECT_FALSE(text.exists());
  EXPECT_FALSE(app.root().exists());
}

TEST_F(AppTest, RebuiltMenuReleasesTheCommandsOfItsOldEntries) {
  App& app = *app_;
  Widget menu = app.create("menu", app.root(), {"-tearoff", 0});
  Command old_cmd = menu.command([] {});
  Var old_var = app.make_var("x", menu);
  menu.call("add", "command", "-label", "old", "-command", old_cmd);
  menu.call("delete", 0, "end");
  app.release_owned(menu);
  EXPECT_FALSE(app.command_exists(old_cmd));
  EXPECT_FALSE(old_var.alive());
  Command fresh = menu.command([] {});
  menu.call("add", "command", "-label", "new", "-command", fresh);
  EXPECT_TRUE(menu.exists());
  EXPECT_TRUE(app.command_exists(fresh));
}

TEST_F(AppTest, ReplacingABindingFreesTheCommandItReplaces) {
  App& app = *app_;
  app.bind("Sample", "<<X>>", [] {});
  std::string first = app.call("bind", "Sample", "<<X>>").str();
  app.bind("Sample", "<<X>>", [] {});
  EXPECT_EQ(app.call("info", "commands", first).str(), "");
  app.unbind("Sample", "<<X>>");
  EXPECT_EQ(app.call("bind", "Sample", "<<X>>").str(), "");
}

TEST_F(AppTest, UnownedVariableLivesAsLongAsItsHandles) {
  App& app = *app_;
  std::string name;
  {
    Var v = app.make_var(true);
    Var copy = v;
    name = v.name();
    EXPECT_TRUE(copy.get_bool());
  }
  EXPECT_FALSE(app.call("info", "exists", name).to_bool());
}

TEST_F(AppTest, FailingTkCallThrowsTkError) {
  App& app = *app_;
  try {
    app.call("no_such_command", "arg");
    FAIL();
  } catch (const TkError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid command name \"no_such_command\"");
  }
  EXPECT_THROW(app.widget(".missing").configure({"-text", "x"}), TkError);
  EXPECT_THROW(app.make_var("abc").get_int(), TkError);
}

TEST_F(AppTest, SchedulerTimersIdleAndStaleCancel) {
  App& app = *app_;
  Scheduler& s = app.scheduler();
  int fired = 0, cancelled = 0, idle = 0;
  s.after(5, [&] { ++fired; });
  TimerId c = s.after(5, [&] { ++cancelled; });
  s.cancel(c);
  s.cancel(c);
  s.cancel(kNoTimer);
  s.after_idle([&] { ++idle; });
  s.update_idletasks();
  EXPECT_EQ(idle, 1);
  ASSERT_TRUE(pump_until([&] { return fired == 1; }));
  pump_until([] { return false; }, 20ms);
  EXPECT_EQ(cancelled, 0);
}

// Workers leave no cache of Tcl's allocator behind them either: a thread
// that allocated through Tcl would keep one after it ends.
TEST_F(AppTest, WorkerHandBacksArriveInOrder) {
  App& app = *app_;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::pair<int, int>> got;
  const std::size_t caches = App::tcl_allocator_caches();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) app.scheduler().post([&got, t, i] { got.emplace_back(t, i); });
    });
  }
  ASSERT_TRUE(pump_until([&] { return got.size() == kThreads * kEach; }));
  for (auto& w : workers) w.join();
  EXPECT_EQ(App::tcl_allocator_caches(), caches);
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : got) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST_F(AppTest, NoHandBackArrivesAfterTheWindowIsDestroyed) {
  App& app = *app_;
  std::shared_ptr<Scheduler> sched = app.services().scheduler;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  int ran = 0;
  std::thread worker([&] {
    while (!stop) {
      if (sched->post([&] { ++ran; })) ++accepted;
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(pump_until([&] { return ran > 50; }));
  app.root().destroy();
  const int ran_at_destroy = ran;
  EXPECT_FALSE(app.root_alive());
  EXPECT_FALSE(sched->post([&] { ++ran; }));
  pump_until([] { return false; }, 30ms);
  stop = true;
  worker.join();
  app_.reset();  // and after the App itself is gone
  EXPECT_FALSE(sched->post([&] { ++ran; }));
  EXPECT_EQ(ran, ran_at_destroy);
  EXPECT_GE(accepted.load(), ran);
}

TEST_F(AppTest, ScrolledTextRemembersItsScrollbar) {
  App& app = *app_;
  ScrolledText st = app.create_scrolled_text(app.root(), {"-height", 5});
  st.frame.pack({"-fill", "both", "-expand", 1});
  ASSERT_TRUE(st.vbar());
  EXPECT_EQ(st.vbar().widget_class(), "Scrollbar");
  EXPECT_EQ(st.text.widget_class(), "Text");
  for (int i = 0; i < 100; ++i) st.text.call("insert", "end", "line\n");
  app.update();
  EXPECT_NE(st.vbar().call("get").str(), "0.0 1.0");  // the text drives it

  Widget themed = app.create("ttk::scrollbar", st.text, {"-orient", "vertical"});
  app.set_vbar(st.text, themed);
  EXPECT_EQ(app.vbar_of(st.text)->path(), themed.path());
  EXPECT_EQ(app.scrolled_texts().size(), 1u);
  st.frame.destroy();
  EXPECT_FALSE(app.vbar_of(st.text).has_value());
  EXPECT_TRUE(app.scrolled_texts().empty());
}

// A text whose state the program keeps refuses every way of editing it while
// disabled, as Tk's own disabled state does, without the widget itself
// being reconfigured; undo and redo leave its history as it was; edits are
// counted only when they are let through.
TEST_F(AppTest, KeptTextStateRefusesEditsWithoutReconfiguringTheWidget) {
  App& app = *app_;
  Widget text = app.create("text", app.root(), {"-undo", 1});
  text.pack();
  for (const char* step : {"abc", "d"}) {
    text.call("insert", "end-1c", step);
    text.call("edit", "separator");
  }
  text.call("edit", "undo");  // one step to undo, one to redo
  text.call("edit", "modified", 0);
  auto count = app.text_edit_count(text);
  app.keep_text_state(text);
  app.call("focus", "-force", text);
  app.update();
  text.call("mark", "set", "insert", "1.1");
  app.clipboard_clear();
  app.clipboard_append("PASTE");

  text.configure({"-state", "disabled"});
  EXPECT_EQ(text.cget("-state"), "disabled");
  // The widget's own option stays normal: nothing was configured.
  EXPECT_EQ(text.call("configure", "-state").elements().back().str(), "normal");
  const std::uint64_t before = count->edits;
  const std::vector<std::function<void()>> edits = {
      [&] { text.call("insert", "end", "x"); },
      [&] { text.call("ins", "1.0", "x"); },
      [&] { text.call("delete", "1.0", "end"); },
      [&] { text.call("del", "1.0"); },
      [&] { text.call("replace", "1.0", "1.2", "zz"); },
      [&] { app.event_generate(text, "<KeyPress-q>"); },
      [&] { app.event_generate(text, "<KeyPress-BackSpace>"); },
      [&] { app.call("tk_textPaste", text); },
      [&] { text.call("edit", "undo"); },
      [&] { text.call("e", "u"); },
      [&] { app.event_generate(text, "<<Undo>>"); },
      [&] { text.call("edit", "redo"); },
      [&] { text.call("edit", "red"); },
      [&] { app.event_generate(text, "<<Redo>>"); },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    edits[i]();
    app.update();
    EXPECT_EQ(app.text_get(text), "abc") << "edit " << i;
  }
  EXPECT_FALSE(text.call("edit", "modified").to_bool());
  EXPECT_EQ(count->edits, before);
  EXPECT_EQ(text.call("configure", "-state").elements().back().str(), "normal");

  text.configure({"-state", "normal"});
  EXPECT_EQ(text.cget("-state"), "normal");
  // The history is as it was: one step to undo, one to redo.
  text.call("edit", "undo");
  EXPECT_EQ(app.text_get(text), "");
  text.call("edit", "redo");
  text.call("edit", "redo");
  EXPECT_EQ(app.text_get(text), "abcd");
  text.call("edit", "undo");
  text.call("insert", "end", "d");
  text.call("mark", "set", "insert", "1.1");
  app.event_generate(text, "<KeyPress-q>");
  EXPECT_EQ(app.text_get(text), "aqbcd");
  EXPECT_GE(count->edits, before + 2);
  // The wrap goes with the widget.
  text.destroy();
  EXPECT_FALSE(count->watching);
}

TEST_F(AppTest, ClipboardFontsAndStyleAsPlainCalls) {
  App& app = *app_;
  const std::string h = hostile_text();
  app.clipboard_clear();
  app.clipboard_append(h);
  EXPECT_EQ(app.clipboard_get(), h);
  app.font_create("OstrelTestFont", {"-family", "Courier", "-size", 11});
  EXPECT_TRUE(app.font_exists("OstrelTestFont"));
  EXPECT_EQ(app.font_actual("OstrelTestFont", "-size"), "11");
  EXPECT_FALSE(app.font_actual("TkFixedFont", "-family").empty());
  app.style_configure("Test.TLabel", {"-foreground", "#123456"});
  EXPECT_EQ(app.style_lookup("Test.TLabel", "-foreground"), "#123456");
  EXPECT_TRUE(nothing_ran());
}

// The real message box, driven by a timer that reads and answers it.
TEST_F(AppTest, TkMessageBoxShowsTextVerbatimAndReturnsTheButton) {
  App& app = *app_;
  const std::string h = hostile_text();
  std::string shown_title, shown_message;
  std::function<void()> answer = [&] {
    Widget box = app.widget(".__tk__messagebox");
    if (!box.exists()) {
      app.scheduler().after(10, answer);  // not built yet
      return;
    }
    shown_title = app.call("wm", "title", box).str();
    shown_message = app.widget(box.path() + ".msg").cget("-text");
    app.widget(box.path() + ".no").call("invoke");
  };
  app.scheduler().after(10, answer);
  TkMessageBoxes boxes(app);
  EXPECT_FALSE(boxes.ask_yes_no(h, h));
  EXPECT_EQ(shown_title, h);
  EXPECT_EQ(shown_message, h);
  EXPECT_TRUE(nothing_ran());
}

// The real open dialog, driven by a timer: the file-type label is shown
// verbatim and a path with spaces and brackets comes back unchanged.
TEST_F(AppTest, TkOpenDialogTakesFileTypesAsListsAndReturnsThePath) {
  App& app = *app_;
  const std::string file = (dir_ / "my [model] {1} $x.mod").string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::string type_label;
  std::function<void()> answer = [&] {
    Widget box = app.widget(".__tk_filedialog");
    if (!box.exists()) {
      app.scheduler().after(10, answer);
      return;
    }
    type_label = app.widget(box.path() + ".contents.f2.menu").cget("-text");
    Widget entry = app.widget(box.path() + ".contents.f2.ent");
    entry.call("delete", 0, "end");
    entry.call("insert", 0, file);
    app.widget(box.path() + ".contents.f2.ok").call("invoke");
  };
  app.scheduler().after(10, answer);
  TkFileDialogs dialogs(app);
  auto path = dialogs.ask_open_filename({.title = "Open Model",
                                         .filetypes = {{"OPL {model} [x]", {"*.mod"}}, {"All files", {"*"}}},
                                         .initial_dir = dir_.string()});
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, file);
  EXPECT_EQ(type_label, "OPL {model} [x] (*.mod)");
  EXPECT_TRUE(nothing_ran());
}

// The browser opener starts its helper without a shell: a fake xdg-open on
// PATH records the one argument it got. Once it has ended, the event loop
// reaps it: no process of it is left waiting to be reaped.
TEST_F(AppTest, BrowserOpenerPassesTheUrlAsOneArgument) {
  std::filesystem::path bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  {
    std::FILE* f = std::fopen((bin / "xdg-open").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > \"$(dirname \"$0\")/opened.tmp\"\n"
        "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n",
        f);
    std::fclose(f);
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  const std::string url = "https://example.org/?q=$(touch x)&r=`touch x`; touch x";
  auto scheduler = std::make_shared<ManualScheduler>();
  SystemBrowserOpener opener(scheduler);
  bool started = opener.open(url);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started);
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!std::filesystem::exists(bin / "opened") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  std::ifstream in(bin / "opened");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, url + "|1");
  EXPECT_TRUE(nothing_ran());
  // Asked without reaping (WNOWAIT): is any child of this process left?
  auto no_child_left = [] {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
  };
  end = std::chrono::steady_clock::now() + 5s;
  while (!no_child_left() && std::chrono::steady_clock::now() < end) {
    scheduler->advance(1000);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(no_child_left());
}

// Builds a small window through the bridge and saves a screenshot of it
// (tk_window.png in the test's working directory, for a person to look at).
TEST_F(AppTest, ScreenshotOfASmallWindow) {
  App& app = *app_;
  const std::string saved_dir = old_cwd_.string();
  app.call("wm", "title", ".", "Bridge " + kGrin);
  app.call("wm", "geometry", ".", "480x320+0+0");
  Widget menubar = app.create_named("menu", app.root(), "menubar", {"-tearoff", 0});
  Widget file = app.create("menu", menubar, {"-tearoff", 0});
  menubar.call("add", "cascade", "-label", "File", "-menu", file);
  app.root().configure({"-menu", menubar});
  Widget top = app.create("ttk::frame", app.root(), {"-padding", 8});
  top.pack({"-fill", "both", "-expand", 1});
  Var msg = app.make_var("Hostile: " + hostile_text().substr(0, 40));
  app.create("ttk::label", top, {"-textvariable", msg}).pack({"-anchor", "w"});
  Widget button = app.create("ttk::button", top, {"-text", "Press " + kGrin});
  button.configure({"-command", button.command([&] { msg.set("pressed"); })});
  button.pack({"-anchor", "w", "-pady", 4});
  ScrolledText st = app.create_scrolled_text(top, {"-height", 8, "-width", 50});
  st.frame.pack({"-fill", "both", "-expand", 1});
  for (int i = 1; i <= 30; ++i) {
    st.text.call("insert", "end", "line " + std::to_string(i) + " caf\xC3\xA9 " + kGrin + "\n");
  }
  app.update();
  std::string shot = (std::filesystem::path(saved_dir) / "tk_window.png").string();
  // The window sits at +0+0; crop the screen to it and its menu bar.
  const int width = app.root().winfo_int("width");
  const int height = app.root().winfo_int("height") + menubar.winfo_int("height");
  const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
  auto r = testing::run_program("/usr/bin/import", {"-window", "root", "-crop", crop, shot});
  button.call("invoke");
  EXPECT_EQ(msg.get(), "pressed");
  EXPECT_TRUE(nothing_ran());
  if (r.exit_code != 0) GTEST_SKIP() << "import failed: " << r.err;
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

}  // namespace
}  // namespace ostrel::tk
