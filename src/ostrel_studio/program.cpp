#include "ostrel_studio/program.h"

#include <memory>

#include "ostrel_studio/razazu.h"

namespace ostrel::studio {

namespace {

// Calls probe->on_ready once, at the first idle moment after "." is mapped.
void watch_first_idle(tk::App& app, const StartupProbe& probe) {
  auto fired = std::make_shared<bool>(false);
  auto on_ready = probe.on_ready;
  app.bind(
      ".", "<Map>",
      [&app, fired, on_ready](const tk::EventArgs& e) {
        if (*fired || e.at(0) != ".") return;  // children map too
        *fired = true;
        app.scheduler().after_idle([&app, on_ready] { on_ready(app); });
      },
      /*add=*/true, {"%W"});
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
