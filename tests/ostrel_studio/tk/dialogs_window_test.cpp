// Window tests of the real message boxes against the event loop: boxes
// opened by workers' hand-backs and boxes opened after a long event.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/dialogs.h"

namespace ostrel::tk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBox = ".__tk__messagebox";

// Pumps events until pred() or the deadline.
template <class P>
bool pump_until(App& app, P pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred() && std::chrono::steady_clock::now() < end) {
    if (!app.do_one_event(false)) std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// Answers the message box once it is on the screen, with an event that goes
// through Tk's event queue as a click or a key press would.
void answer_box_when_shown(App& app) {
  Widget box = app.widget(kBox);
  if (!box.exists() || !app.call("winfo", "viewable", box).to_bool()) {
    app.scheduler().after(5, [&app] { answer_box_when_shown(app); });
    return;
  }
  box.bind("<<Answer>>", [box] { box.app().widget(box.path() + ".ok").call("invoke"); });
  app.call("event", "generate", box, "<<Answer>>", "-when", "tail");
}

// The waits in which Tk services window events only.
std::vector<Arg> wait_words(const std::string& name, const Widget& top) {
  if (name == "withdraw") return {"wm", "withdraw", top};
  if (name == "deiconify") return {"wm", "deiconify", top};
  if (name == "global-grab") return {"grab", "set", "-global", top};
  return {"grab", "release", top};
}

// Child role: a worker hands back work that opens an error box while the
// window sits in the named wait, many rounds in a row (the toplevel is
// withdrawn and shown again, or grabbed and released, between rounds). A
// box opened inside such a wait never sees its input and the window hangs,
// so the parent runs this with a time limit. Prints "boxes N ran-in-wait M".
int hand_backs_in_window_only_waits(std::span<char* const> args) {
  const std::string name = args.empty() ? "" : args[0];
  App app;
  TkMessageBoxes boxes(app);
  Widget top = app.create("toplevel", app.root());
  app.call("wm", "geometry", top, "200x120+40+40");
  app.update();
  bool in_wait = false;
  int answered = 0, ran_in_wait = 0;
  auto open_box = [&] {
    if (in_wait) ++ran_in_wait;
    app.scheduler().after(5, [&app] { answer_box_when_shown(app); });
    boxes.show_error("Generate", "The provider answered HTTP 500.");
    ++answered;
  };
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    if (name == "deiconify") app.call("wm", "withdraw", top);
    if (name == "grab-release") app.call("grab", "set", "-global", top);
    std::thread worker([&] { app.scheduler().post(open_box); });
    worker.join();
    in_wait = true;
    app.call_list(wait_words(name, top));
    in_wait = false;
    if (!pump_until(
            app, [&] { return answered == round + 1; }, 10s)) {
      std::cout << "box " << round + 1 << " never answered\n";
      return 1;
    }
    if (name == "withdraw") app.call("wm", "deiconify", top);
    if (name == "global-grab") app.call("grab", "release", top);
  }
  std::cout << "boxes " << answered << " ran-in-wait " << ran_in_wait << "\n";
  return 0;
}
const ChildRoleRegistration kHandBacks("tk-hand-backs-in-window-only-waits", hand_backs_in_window_only_waits);

TEST(MessageBoxWindowTest, HandBacksOpenBoxesOnlyFromTheOrdinaryEventLoop) {
  for (const char* name : {"withdraw", "deiconify", "global-grab", "grab-release"}) {
    mavrek::runtime::ProcessOptions options;
    options.timeout = 20s;
    std::vector<std::string> argv{"/proc/self/exe"};
    for (auto& word : child_role_argv("tk-hand-backs-in-window-only-waits", {name})) argv.push_back(word);
    auto r = mavrek::runtime::run_process(argv, options);
    EXPECT_FALSE(r.timed_out) << name << ": the window hung";
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.stdout_text << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "boxes 12 ran-in-wait 0\n") << name << ": " << r.stderr_text;
  }
}

// The box on the screen: a viewable toplevel other than the main window.
std::optional<Widget> shown_box(App& app) {
  for (const auto& child : app.call("winfo", "children", ".").string_list()) {
    Widget w = app.widget(child);
    if (app.call("winfo", "toplevel", w).str() == child && app.call("winfo", "viewable", w).to_bool()) return w;
  }
  return std::nullopt;
}

// After an event that blocks the window for a while, each kind of box comes
// up with the keyboard focus on its default button, and Return (sent where
// the keyboard sends it: the box on top) answers it. Without a window
// manager nothing hands the program the focus, as a window manager may not
// after a freeze: the box has to take it.
TEST(MessageBoxWindowTest, BoxShownAfterALongEventTakesReturnOnItsDefaultButton) {
  struct Case {
    MessageKind kind;
    std::string answer;
    std::string default_button = "";
    std::string key = "<KeyPress-Return>";
  };
  // A question whose default is No takes No from Return, and from Escape.
  for (const Case& c :
       {Case{MessageKind::Error, "ok"}, Case{MessageKind::YesNo, "yes"}, Case{MessageKind::SaveChanges, "save"},
        Case{MessageKind::YesNo, "no", "no"}, Case{MessageKind::YesNo, "no", "no", "<KeyPress-Escape>"}}) {
    App app;
    app.update();
    TkMessageBoxes boxes(app);
    std::string focused_default, answer;
    bool seen = false, return_ignored = false, done = false;
    // Once the box is up and has taken the focus (within seconds, however
    // busy the machine), the key, as a person would press it.
    auto focus_deadline = std::chrono::steady_clock::time_point::max();
    std::function<void()> press_return = [&] {
      auto box = shown_box(app);
      if (!box) {
        app.scheduler().after(5, press_return);
        return;
      }
      if (!seen) {
        seen = true;
        focus_deadline = std::chrono::steady_clock::now() + 10s;
      }
      const std::string focus = app.call("focus").str();
      const bool inside = !focus.empty() && focus.rfind(box->path() + ".", 0) == 0;
      if (!inside && std::chrono::steady_clock::now() < focus_deadline) {
        app.scheduler().after(10, press_return);
        return;
      }
      if (inside) focused_default = app.widget(focus).cget("-default");
      app.call("event", "generate", *box, c.key, "-when", "tail");
      app.scheduler().after(5000, [&app, &return_ignored, path = box->path()] {
        if (!app.widget(path).exists()) return;
        return_ignored = true;
        app.widget(path).destroy();
      });
    };
    app.scheduler().after(0, [&] {
      std::this_thread::sleep_for(1200ms);  // the long event
      app.scheduler().after(5, press_return);
      answer = boxes.show({c.kind, "Generate", "The provider answered HTTP 500.", "", "", c.default_button});
      done = true;
    });
    ASSERT_TRUE(pump_until(
        app, [&] { return done; }, 30s));
    EXPECT_EQ(focused_default, "active") << c.answer << " " << c.key;
    EXPECT_FALSE(return_ignored) << c.answer << " " << c.key;
    EXPECT_EQ(answer, c.answer) << c.key;
  }
}

}  // namespace
}  // namespace ostrel::tk
