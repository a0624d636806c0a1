// The program's window phase: build the main window through the Tk bridge
// and run the event loop until it closes.
#pragma once

#include <functional>

#include "ostrel_studio/tk/app.h"

namespace ostrel::studio {

// Lets the start-up benchmark observe the program: on_ready runs once, when
// the main window is mapped and the event loop is idle for the first time.
struct StartupProbe {
  std::function<void(tk::App&)> on_ready{};
};

// Creates the Tk application and the main window, runs the event loop and
// returns the exit code once the window is gone. main() has dispatched any
// child role before calling this.
int run_main_window(const StartupProbe* probe = nullptr);

}  // namespace ostrel::studio
