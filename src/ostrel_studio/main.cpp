// Program entry. A process started in a child role (the solver child) runs
// that role and exits here, before anything touches Tk, the settings or the
// session file. Child roles are registered before the dispatch.
#include <csignal>
#include <cstdio>
#include <exception>

#include "ostrel_studio/program.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/error.h"
#include "ostrel_studio/tk/scheduler.h"

int main(int argc, char** argv) {
  // A write past a file-size limit fails with EFBIG and takes the path of a
  // full disk (the failure said, the edits kept) instead of ending the
  // window with SIGXFSZ. First, so that the solver child, which runs this
  // main again, ignores it as well.
  std::signal(SIGXFSZ, SIG_IGN);
  ostrel::studio::register_solver_child_role();
  if (auto code = ostrel::tk::dispatch_child_role(argc, argv)) return *code;
  int code = 0;
  try {
    code = ostrel::studio::run_main_window();
  } catch (...) {
    // No display, or the window could not be built: end with that error.
    auto error = std::current_exception();
    std::fprintf(stderr, "%s: %s\n", ostrel::tk::exception_kind(error).c_str(),
                 ostrel::tk::exception_message(error).c_str());
    code = 1;
  }
  // Files are saved by the window's close handler; end without waiting for
  // worker threads that may still be blocked on the network.
  ostrel::tk::exit_now(code);
}
