// Program entry. A process started in a child role (the solver child) runs
// that role and exits here, before anything touches Tk, the settings or the
// session file. Child roles are registered before the dispatch.
#include "ostrel_studio/program.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/scheduler.h"

int main(int argc, char** argv) {
  if (auto code = ostrel::tk::dispatch_child_role(argc, argv)) return *code;
  // Files are saved by the window's close handler; end without waiting for
  // worker threads that may still be blocked on the network.
  ostrel::tk::exit_now(ostrel::studio::run_main_window());
}
