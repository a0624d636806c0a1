// A main window on a fresh Tk application, with hand-driven timers, scripted
// message boxes, a recording browser and a private settings directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_studio/razazu.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/dialogs.h"
#include "ostrel_studio/tk/scheduler.h"

namespace ostrel::studio::testing {

// The body of a solver child that answers at once, optimal with objective 1
// and `message`, once it has read the run's files as the real child does.
inline int answer_at_once(std::span<char* const> args, const char* message) {
  return solve_files_in_child(
      args,
      [message](const SolvedFiles&) {
        return mavrek::Value::map({{"objective_value", 1}, {"status", "OPTIMAL"}, {"message", message}});
      },
      "answering");
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("studio_test_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    boxes_ = std::make_shared<tk::ScriptedMessageBoxes>();
    browser_ = std::make_shared<tk::RecordingBrowserOpener>();
    start_app();
  }
  // Ends the window and gives a fresh Tk application (one window per
  // application) with a fresh scheduler, so that nothing of the last window
  // is left to run; message boxes and the browser stay the test's.
  void restart_app() {
    win_.reset();
    app_.reset();
    start_app();
  }
  void TearDown() override {
    win_.reset();
    app_.reset();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  void start_app() {
    app_ = std::make_unique<tk::App>();
    sched_ = std::make_shared<tk::ManualScheduler>();
    app_->services().scheduler = sched_;
    app_->services().message_boxes = boxes_;
    app_->services().browser = browser_;
  }

  // The window's time is a manual clock that the scheduler's timers follow:
  // a test moves it (sched_->advance) instead of waiting.
  void use_manual_clock() {
    clock_ = std::make_shared<tk::ManualClock>();
    sched_ = std::make_shared<tk::ManualScheduler>(clock_.get());
    app_->services().scheduler = sched_;
    app_->services().clock = clock_;
  }

  std::filesystem::path config_dir() const { return dir_ / "cfg" / "ostrel"; }
  std::filesystem::path settings_path() const { return config_dir() / "settings.json"; }
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(config_dir());
    std::ofstream(settings_path(), std::ios::binary) << text;
  }
  std::string read_settings() const {
    std::ifstream in(settings_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  RazazuOptions options() {
    RazazuOptions o;
    auto root = dir_ / "cfg";
    o.config_dir = [root](std::string_view app) { return root / std::string(app); };
    o.out = &out_;
    o.genai_discovery = {};  // no provider is asked; the menu lists no models
    // The session file as the program ships it: read on a worker once the
    // window is shown, and saved on a worker, saves coalesced meanwhile.
    return o;
  }
  // The window as built, with its session file restored: the read the shown
  // window starts, here at once, and its restore landed.
  RAZAZU& make(RazazuOptions o) {
    win_ = std::make_unique<RAZAZU>(*app_, std::move(o));
    settle_session_file();
    return *win_;
  }
  RAZAZU& make() { return make(options()); }
  // Waits for the session file's background work: starts the read when the
  // window has not yet, waits for it and lets its restore land, then waits
  // for the save under way and writes whatever is still to be saved.
  void settle_session_file() {
    win_->_start_session_read();
    win_->_finish_session_restore();
    win_->flush_session_save();
  }

  tk::App& app() { return *app_; }
  // Runs the window's idle turns, the timers due now and the workers'
  // hand-backs a few rounds: what waits for the window to be drawn, or for
  // a command or a box to end (a notices box, say), comes then.
  void let_the_loop_turn() {
    for (int round = 0; round < 5; ++round) {
      sched_->advance(0);
      sched_->run_posted();
    }
  }
  // Finishes the colouring passes still applying in slices.
  void settle_colouring() { win_->settle_colouring(); }
  // Puts the output pane's pending slices in.
  void settle_output_pane() { win_->settle_output_pane(); }
  std::string var(const tk::Var& v) { return v.get(); }

  // The main window's keyboard focus as the window keeps it: the widget that
  // has it, or gets it back when the display gives the window the focus
  // (another client of the display may hold it meanwhile).
  std::string window_focus() { return app().call("focus", "-lastfor", ".").str(); }

  // Presses the key `sequence` on `target` as a user would. Tk hands a key
  // only to the window its focus record names and drops it while the
  // application has no focus, which another client of the display may have
  // taken. So the focus is forced on the laid-out window (where Tk records
  // it at once instead of on a later map) and the key follows with no event
  // served in between.
  void press_key(const tk::Widget& target, std::string_view sequence, tk::ArgList options = {}) {
    app().update();
    ASSERT_TRUE(app().call("winfo", "viewable", target).to_bool()) << "a key for a window not shown: " << sequence;
    app().call("focus", "-force", target);
    ASSERT_EQ(app().call("focus").str(), target.path()) << "no keyboard focus for " << sequence;
    app().event_generate(target, sequence, options);
  }

  // Presses the keys of `keys` on `target` as a keyboard sends them:
  // letters, digits, blanks, dots and line breaks.
  void press_keys(const tk::Widget& target, std::string_view keys) {
    for (char ch : keys) {
      const std::string sym = ch == ' '    ? std::string("space")
                              : ch == '\n' ? std::string("Return")
                              : ch == '.'  ? std::string("period")
                                           : std::string(1, ch);
      press_key(target, "<KeyPress>", {"-keysym", sym});
    }
  }

  // Answers a modal dialog from inside its nested wait: `answer` runs from
  // Tk's timer queue, which that wait serves (idle work would already run
  // while the dialog is being built), once `find` gives the dialog's window;
  // until then the check is re-armed. A dialog the answer leaves open at the
  // loop's next turn (a toolkit box goes once its wait has seen the answer)
  // is a failure and is closed, so that a wrong answer fails the test
  // instead of hanging it.
  void answer_modal(std::function<std::optional<tk::Widget>()> find, std::function<void(const tk::Widget&)> answer) {
    auto name = std::make_shared<std::string>();
    *name = app()
                .command([this, name, find = std::move(find), answer = std::move(answer)] {
                  std::optional<tk::Widget> dlg = find();
                  if (!dlg || !dlg->exists()) {
                    app().call("after", 10, *name);
                    return;
                  }
                  answer(*dlg);
                  if (!dlg->exists()) return;
                  const std::string id = app().call("winfo", "id", *dlg).str();
                  app().call("after", 0, app().command([this, dlg = *dlg, id] {
                    if (!dlg.exists() || app().call("winfo", "id", dlg).str() != id) return;
                    ADD_FAILURE() << "the dialog is still open after its answer";
                    dlg.destroy();
                  }));
                })
                .name;
    app().call("after", 10, *name);
  }

  // What press_keys_in_box saw: before each key, the text of the button
  // that had the keyboard focus ("" for another widget of the box). A key
  // that answers the box ends its wait, and the notes end there (or with
  // "gone" when a later step still ran); "focus elsewhere" ends them too;
  // "still up" when the box outlived its last key. What is still to come is
  // cancelled when this goes.
  struct BoxKeys {
    tk::App* app = nullptr;
    std::vector<std::string> notes;
    std::string pending;  // the timer of the next step
    ~BoxKeys() {
      if (pending.empty()) return;
      try {
        app->call("after", "cancel", pending);
      } catch (const tk::TkError&) {
        // The application is gone, and its timers with it.
      }
    }
  };
  // Presses `keys` in a box as a user would, from inside the box's wait:
  // once `find` gives the box on the screen with its keyboard focus inside,
  // each key goes to the widget that holds the box's focus, a moment after
  // the last. The box's focus is read from the box itself (focus -lastfor)
  // and forced there before each key, as press_key does: another client of
  // the display (another window test) may take the display's focus between
  // two keys, and Tk would then drop the key. A box still up a while after
  // the last key is a failure (noted) and is closed, so that the test ends.
  std::shared_ptr<BoxKeys> press_keys_in_box(std::function<std::optional<tk::Widget>()> find,
                                             std::vector<std::string> keys) {
    auto seen = std::make_shared<BoxKeys>();
    seen->app = &app();
    auto name = std::make_shared<std::string>();
    auto box_id = std::make_shared<std::string>();
    auto next = std::make_shared<std::size_t>(0);
    std::weak_ptr<BoxKeys> weak = seen;
    *name = app()
                .command([this, weak, name, box_id, next, find = std::move(find), keys = std::move(keys)] {
                  auto seen = weak.lock();
                  if (!seen) return;
                  seen->pending.clear();
                  auto arm = [&](int ms) { seen->pending = app().call("after", ms, *name).str(); };
                  std::optional<tk::Widget> box = find();
                  const bool up = box && box->exists() && app().call("winfo", "viewable", *box).to_bool();
                  if (box_id->empty()) {
                    if (!up || app().call("focus", "-lastfor", *box).str().rfind(box->path() + ".", 0) != 0)
                      return arm(10);
                    *box_id = app().call("winfo", "id", *box).str();
                  }
                  const bool same = up && app().call("winfo", "id", *box).str() == *box_id;
                  if (*next == keys.size()) {
                    if (!same) return;
                    seen->notes.push_back("still up");
                    box->destroy();
                    return;
                  }
                  if (!same) {
                    seen->notes.push_back("gone");
                    return;
                  }
                  const std::string focus = app().call("focus", "-lastfor", *box).str();
                  if (focus.rfind(box->path() + ".", 0) != 0) {
                    seen->notes.push_back("focus elsewhere");
                    box->destroy();
                    return;
                  }
                  const tk::Widget focused = app().widget(focus);
                  app().call("focus", "-force", focused);
                  seen->notes.push_back(focused.widget_class() == "TButton" ? focused.cget("-text") : "");
                  app().event_generate(focused, keys[(*next)++]);
                  arm(*next == keys.size() ? 500 : 50);
                })
                .name;
    seen->pending = app().call("after", 10, *name).str();
    return seen;
  }

  std::filesystem::path dir_, old_cwd_;
  std::unique_ptr<tk::App> app_;
  std::shared_ptr<tk::ManualScheduler> sched_;
  std::shared_ptr<tk::ManualClock> clock_;  // set by use_manual_clock
  std::shared_ptr<tk::ScriptedMessageBoxes> boxes_;
  std::shared_ptr<tk::RecordingBrowserOpener> browser_;
  std::ostringstream out_;
  std::unique_ptr<RAZAZU> win_;
};

}  // namespace ostrel::studio::testing
