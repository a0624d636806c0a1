// Another program renames a broken file over the session file every 100 ms
// while a user clicks through the sessions list, a click every 100 ms: each
// click is a save that finds a broken file, moves it aside and says so.
// Prints, per 10 s of the run, the longest the event loop went without
// running a 10 ms timer, the slowest click (from the click until the loop
// had nothing left to do), the status bar's message height in lines, and
// at the end the files moved aside, how many of them the status bar named
// when they went, and the window's CPU time. Needs a display:
//   xvfb-run -a ./notice_flood_probe [seconds]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/probe_window.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/app.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long long ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  using Clock = std::chrono::steady_clock;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

  bench::ProbeWindow probe("notice_flood_probe");
  const std::filesystem::path dir = probe.dir;
  studio::RAZAZU& window = *probe.window;
  tk::App& app = probe.app;
  app.update();
  for (int k = 0; k < 5; ++k) window._clear_output("Session " + std::to_string(k));
  app.update();
  window.flush_session_save();

  std::atomic<bool> stop{false};
  std::thread other([&] {
    const std::filesystem::path broken = dir / ".other.broken";
    while (!stop.load()) {
      mavrek::write_text_file(broken, "{\"output_sessions\": [");
      std::error_code ec;
      std::filesystem::rename(broken, dir / ".mavrek_session", ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  bench::LoopStallMeter stalls(app);

  const int line = std::stoi(app.call("font", "metrics", window.interface_button_font, "-linespace").str());
  std::set<std::string> named;  // the moved-aside names the status bar gave
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  Clock::duration slowest_click{};
  int most_lines = 0;
  for (int click = 0; Clock::now() - start < std::chrono::seconds(seconds); ++click) {
    const auto clicked = Clock::now();
    window.request_listbox.call("selection", "clear", 0, "end");
    window.request_listbox.call("selection", "set", click % 5);
    window._on_request_select();
    window._save_session();
    while (app.do_one_event(false)) {}
    slowest_click = std::max(slowest_click, Clock::now() - clicked);
    const std::string status = window.status_message_var.get();
    if (auto at = status.find("'.mavrek_session.corrupt-"); at != std::string::npos)
      named.insert(status.substr(at, status.find('\'', at + 1) - at));
    most_lines = std::max(most_lines, window.status_bar_labels.at(0).winfo_int("height") / line);
    for (const auto until = Clock::now() + std::chrono::milliseconds(100); Clock::now() < until;) {
      app.do_one_event(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if ((Clock::now() - start) / std::chrono::seconds(10) != (clicked - start) / std::chrono::seconds(10)) {
      std::printf(
          "%3lld s: longest stall %lld ms, slowest click %lld ms, status bar %d line(s)\n",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()),
          stalls.take(), ms(slowest_click), most_lines);
      std::fflush(stdout);
      slowest_click = Clock::duration::zero();
      most_lines = 0;
    }
  }
  const double cpu = cpu_seconds() - cpu_before;
  stop = true;
  other.join();
  int moved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".mavrek_session.corrupt-")) ++moved;
  std::printf("%d s: files moved aside %d, named in the status bar %zu, CPU %.1f s\n", seconds, moved, named.size(),
              cpu);
  return 0;
}
