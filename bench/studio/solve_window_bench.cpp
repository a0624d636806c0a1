// Time from the Solve command to the result shown in the window, for a small
// model on the HiGHS runtime ("Scipy (HiGHS)"): the real window, its event
// loop, the solver child and its interpreter. Needs a display and SciPy:
//   xvfb-run -a ./solve_window_bench [runs] [--hold SECONDS]
// --hold keeps the window open after the last run (for a screenshot).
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

#include "common/small_solve_model.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/solver_child.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/child_role.h"

int main(int argc, char** argv) {
  using namespace ostrel;
  studio::register_solver_child_role();
  if (auto code = tk::dispatch_child_role(argc, argv)) return *code;

  int runs = 5;
  double hold_seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) hold_seconds = std::atof(argv[++i]);
    else runs = std::max(1, std::atoi(argv[i]));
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
  window.model_text.call("insert", "1.0", ostrel::testing::kSmallSolveModel);
  window.data_text.call("insert", "1.0", ostrel::testing::kSmallSolveData);
  window.solver.set("scipy");
  app.update();

  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    window.run_model();
    while (window._active_operation) app.do_one_event(true);
    app.update_idletasks();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf(
      "Solve to result shown, small model on the HiGHS runtime, %d runs: min %.3f s, median %.3f s, max %.3f s\n", runs,
      seconds.front(), seconds[seconds.size() / 2], seconds.back());
  std::printf("Status bar: %s\n", window.status_message_var.get().c_str());

  auto hold_until = std::chrono::steady_clock::now() + std::chrono::duration<double>(hold_seconds);
  while (std::chrono::steady_clock::now() < hold_until) {
    if (!app.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir_template);
  tk::exit_now(0);
}
