// Time from the Solve command to the result shown in the window, for a small
// model on the HiGHS runtime ("Scipy (HiGHS)"): the real window, its event
// loop, the solver child and its interpreter; and the longest time the
// window spent in one event meanwhile (while it runs, the window does not
// redraw or answer). Needs a display and SciPy:
//   xvfb-run -a ./solve_window_bench [runs] [--transport N] [--hold SECONDS]
// --transport N solves the N x N transportation instance of the solve
// benchmark instead (N * N variables in the result); --hold keeps the window
// open after the last run (for a screenshot).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/instances.h"
#include "common/timing.h"
#include "support/models.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/child_role.h"

int main(int argc, char** argv) {
  using namespace ostrel;
  studio::register_solver_child_role();
  if (auto code = tk::dispatch_child_role(argc, argv)) return *code;

  int runs = 5;
  double hold_seconds = 0;
  int transport = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) hold_seconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--transport") == 0 && i + 1 < argc) transport = std::atoi(argv[++i]);
    else runs = std::max(1, std::atoi(argv[i]));
  }
  std::string what = "small model", model = ostrel::testing::kSmallSolveModel, data = ostrel::testing::kSmallSolveData;
  if (transport > 0) {
    const bench::Instance instance = bench::transport(transport);
    what = instance.name;
    model = mavrek::read_text_file(std::filesystem::path(OSTREL_EXAMPLES_DIR) / "transportation.mod");
    data = bench::opl_data(instance);
  }
  char dir_template[] = "/tmp/solve_window_bench_XXXXXX";
  if (!::mkdtemp(dir_template)) return 1;
  std::filesystem::current_path(dir_template);

  tk::App app;
  studio::RazazuOptions options;
  options.config_dir = [dir = std::string(dir_template)](std::string_view name) {
    return std::filesystem::path(dir) / "cfg" / std::string(name);
  };
  studio::RAZAZU window(app, options);
  window.model_text.call("insert", "1.0", model);
  window.data_text.call("insert", "1.0", data);
  window.solver.set("scipy");
  app.update();

  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  std::vector<double> seconds;
  double longest_event = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    window.run_model();
    while (window._active_operation) {
      auto event = Clock::now();
      app.do_one_event(true);
      longest_event = std::max(longest_event, since(event));
    }
    app.update_idletasks();
    seconds.push_back(since(start));
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("Solve to result shown, %s on the HiGHS runtime, %d runs: min %.3f s, median %.3f s, max %.3f s\n",
              what.c_str(), runs, seconds.front(), bench::median(seconds), seconds.back());
  std::printf("Longest time in one event: %.3f s\n", longest_event);
  std::printf("Status bar: %s\n", window.status_message_var.get().c_str());

  auto hold_until = std::chrono::steady_clock::now() + std::chrono::duration<double>(hold_seconds);
  while (std::chrono::steady_clock::now() < hold_until) {
    if (!app.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir_template);
  tk::exit_now(0);
}
