#include "ostrel_studio/program.h"

#include <memory>

#include "ostrel_studio/razazu.h"

namespace ostrel::studio {

namespace {

// Calls probe->on_ready once, at the first idle moment after "." is mapped.
// Polls instead of binding <Map>, so no binding of the window can replace it.
void watch_first_idle(tk::App& app, const StartupProbe& probe) {
  auto check = std::make_shared<std::function<void()>>();
  *check = [&app, on_ready = probe.on_ready, weak = std::weak_ptr(check)] {
    if (app.call("winfo", "ismapped", ".").to_bool()) {
      app.scheduler().after_idle([&app, on_ready] { on_ready(app); });
    } else if (auto again = weak.lock()) {
      app.scheduler().after(1, [again] { (*again)(); });
    }
  };
  app.scheduler().after(0, [check] { (*check)(); });
}

}  // namespace

int run_main_window(const StartupProbe* probe) {
  tk::App app;
  if (probe && probe->on_ready) watch_first_idle(app, *probe);
  RAZAZU ide(app);
  app.mainloop();
  return 0;
}

}  // namespace ostrel::studio
