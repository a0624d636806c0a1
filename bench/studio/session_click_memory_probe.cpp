// The window's memory while a user goes through the sessions list: three
// output sessions, their rows clicked (button press and release on the
// list, as the mouse gives them) or stepped through with the arrow keys,
// each selection showing its transcript and saving the session file on its
// worker; or notices boxes said one after another (answered by a script,
// or with "boxes" Tk's own box, its OK pressed). Prints the resident memory
// (VmRSS), the heap in use and the caches of Tcl's allocator after the
// first 100 steps and after all of them, and the growth per step between
// the two. Needs a display:
//   xvfb-run -a ./session_click_memory_probe [clicks|keys|notices|boxes] [steps]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/probe_window.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/dialogs.h"

namespace {

// VmRSS of this process, in kilobytes.
long long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// Bytes malloc has handed out and not had back.
long long heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

// Runs the event loop until it has had nothing to do for a few turns in a
// row: the session save a selection starts has been written and handed back.
void settle(ostrel::tk::App& app) {
  for (int quiet = 0; quiet < 3;) {
    if (app.do_one_event(false)) {
      quiet = 0;
    } else {
      ++quiet;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// A transcript of the size a small solve leaves.
std::string transcript(int session) {
  std::string text;
  for (int line = 0; line < 60; ++line)
    text += "Session " + std::to_string(session) + ", line " + std::to_string(line) + ": x[" + std::to_string(line) +
            "] = " + std::to_string(line * 0.5) + "\n";
  return text;
}

// Presses the OK button of Tk's message box from its own wait, once it is up.
void press_ok_when_shown(ostrel::tk::App& app) {
  app.scheduler().after(5, [&app] {
    if (app.call("winfo", "exists", ".__tk__messagebox.ok").to_bool()) {
      app.call(".__tk__messagebox.ok", "invoke");
    } else {
      press_ok_when_shown(app);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  const std::string mode = argc > 1 ? argv[1] : "clicks";
  const int steps = argc > 2 ? std::max(200, std::atoi(argv[2])) : 1000;
  if (mode != "clicks" && mode != "keys" && mode != "notices" && mode != "boxes") {
    std::fprintf(stderr, "usage: %s [clicks|keys|notices|boxes] [steps]\n", argv[0]);
    return 2;
  }

  bench::ProbeWindow probe("session_click_memory_probe");
  studio::RAZAZU& window = *probe.window;
  tk::App& app = probe.app;
  app.update();
  for (int k = 0; k < 3; ++k) {
    const std::string id = window._clear_output("Session " + std::to_string(k));
    window._append_output(transcript(k), id);
  }
  settle(app);
  window.flush_session_save();
  const tk::Widget& list = window.request_listbox;
  if (mode == "boxes") {
    app.services().message_boxes = std::make_shared<tk::TkMessageBoxes>(app);
  } else if (mode == "keys") {
    app.call("focus", "-force", list);
    app.event_generate(list, "<Button-1>", {"-x", 5, "-y", 5});
    app.event_generate(list, "<ButtonRelease-1>", {"-x", 5, "-y", 5});
    settle(app);
  }

  auto step = [&](int n) {
    if (mode == "clicks") {
      // The middle of the row's box, as a click on it gives.
      const std::vector<std::string> box = list.call("bbox", n % 3).string_list();
      const int x = std::stoi(box.at(0)) + std::stoi(box.at(2)) / 2;
      const int y = std::stoi(box.at(1)) + std::stoi(box.at(3)) / 2;
      app.event_generate(list, "<Button-1>", {"-x", x, "-y", y});
      app.event_generate(list, "<ButtonRelease-1>", {"-x", x, "-y", y});
    } else if (mode == "keys") {
      // Down, down, up, up: through the three rows and back.
      app.event_generate(list, n % 4 < 2 ? "<Down>" : "<Up>");
    } else {
      if (mode == "boxes") press_ok_when_shown(app);
      window._say_in_notice_box({"Notice " + std::to_string(n)});
    }
    settle(app);
  };

  const int warm_up = 100;
  for (int n = 0; n < warm_up; ++n) step(n);
  const long long rss_start = resident_kb();
  const long long heap_start = heap_in_use();
  const std::size_t caches_start = tk::App::tcl_allocator_caches();
  for (int n = warm_up; n < steps; ++n) step(n);
  window.flush_session_save();
  settle(app);
  const long long rss_end = resident_kb();
  const long long heap_end = heap_in_use();
  const std::size_t caches_end = tk::App::tcl_allocator_caches();

  const int measured = steps - warm_up;
  std::printf("%s: resident after %d: %lld KB, after %d: %lld KB\n", mode.c_str(), warm_up, rss_start, steps, rss_end);
  std::printf("%s: resident growth over %d: %.2f MB (%.2f KB per step)\n", mode.c_str(), measured,
              (rss_end - rss_start) / 1024.0, static_cast<double>(rss_end - rss_start) / measured);
  std::printf("%s: heap in use growth over %d: %.2f MB (%.2f KB per step)\n", mode.c_str(), measured,
              (heap_end - heap_start) / 1048576.0, (heap_end - heap_start) / 1024.0 / measured);
  std::printf("%s: Tcl allocator caches after %d: %zu, after %d: %zu\n", mode.c_str(), warm_up, caches_start, steps,
              caches_end);
  return 0;
}
