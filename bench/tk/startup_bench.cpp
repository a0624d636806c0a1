// Measures how long the program takes from process start until its event
// loop is first idle with the main window mapped. Each run starts this
// binary afresh (exec, dynamic loading, Tk start, window construction) in a
// child role and reports the child's own figure. Usage: startup_bench [runs]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include "common/timing.h"
#include "mavrek/runtime/process.h"
#include "ostrel_studio/program.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/scheduler.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::monotonic_ns;

long long g_main_entered_ns = 0;

// Child: args[0] is the parent's clock just before it started us.
int probe_entry(std::span<char* const> args) {
  if (args.empty()) return 2;
  const long long spawned = std::atoll(args[0]);
  ostrel::studio::StartupProbe probe;
  probe.on_ready = [spawned](ostrel::tk::App& app) {
    long long ready = monotonic_ns();
    std::printf("%lld %lld\n", ready - spawned, g_main_entered_ns - spawned);
    std::fflush(stdout);
    app.root().destroy();
  };
  return ostrel::studio::run_main_window(&probe);
}

struct Sample {
  double ready_ms = 0, before_main_ms = 0;
};

bool run_once(Sample* out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  mavrek::runtime::SpawnOptions spawn;
  spawn.search_path = false;
  spawn.descriptors.emplace_back(fds[1], 1);
  pid_t pid = 0;
  try {
    pid = mavrek::runtime::spawn_process(
        {"/proc/self/exe", std::string(ostrel::tk::kChildRoleMarker), "startup-probe", std::to_string(monotonic_ns())},
        spawn);
  } catch (const std::system_error&) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long long ready = 0, before_main = 0;
  if (std::sscanf(text.c_str(), "%lld %lld", &ready, &before_main) != 2) return false;
  out->ready_ms = ready / 1e6;
  out->before_main_ms = before_main / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_main_entered_ns = monotonic_ns();
  ostrel::tk::register_child_role("startup-probe", probe_entry);
  // The probe ends as the program does (no static destructors under a
  // worker that may still be starting the HTTP stack).
  if (auto code = ostrel::tk::dispatch_child_role(argc, argv)) ostrel::tk::exit_now(*code);

  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "startup_bench needs a display (try: xvfb-run -a %s)\n", argv[0]);
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::vector<double> ready, before_main;
  for (int i = 0; i < runs; ++i) {
    Sample s;
    if (!run_once(&s)) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      return 1;
    }
    ready.push_back(s.ready_ms);
    before_main.push_back(s.before_main_ms);
  }
  const double mean = std::accumulate(ready.begin(), ready.end(), 0.0) / runs;
  std::printf("startup: process start -> first idle event loop with the main window mapped\n");
  std::printf("  runs %d  min %.1f ms  median %.1f ms  mean %.1f ms  max %.1f ms\n", runs,
              *std::min_element(ready.begin(), ready.end()), median(ready), mean,
              *std::max_element(ready.begin(), ready.end()));
  std::printf("  of which before main() (exec, loading): median %.1f ms\n", median(before_main));
  return 0;
}
