// Another program rewrites the open data file as fast as it can while the
// window solves it again and again, every question answered No. Counts the
// times the window's text went over a newer text unasked. The other
// program swaps each new text in with an atomic exchange, so it sees every
// text it replaced: a text of the window's that stands where the other
// program's latest one stood, and is not that same text, went over it.
// Prints the solves, the questions, the window's writes seen and the
// unasked replacements. Needs a display and SciPy:
//   xvfb-run -a ./outside_change_probe [solves]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "mavrek/base/text_file.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/dialogs.h"
#include "common/probe_window.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  studio::register_solver_child_role();
  if (auto code = tk::dispatch_child_role(argc, argv)) return *code;
  const int solves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

  bench::ProbeWindow probe("outside_change_probe");
  const std::filesystem::path dir = probe.dir;
  const std::filesystem::path model = dir / "probe.mod", data = dir / "probe.dat";
  mavrek::write_text_file(model, "int n = ...;\ndvar int+ x;\nmaximize x;\nsubject to { x <= n; }\n");
  mavrek::write_text_file(data, "n = 0;\n");
  probe.open(model, data);
  studio::RAZAZU& window = *probe.window;
  tk::App& app = probe.app;
  app.update();

  // The other program: "n = k;\n" for k = 1, 2, ..., each exchanged in.
  std::atomic<bool> stop{false};
  long written = 0, window_texts = 0, unasked = 0;
  std::thread other([&] {
    const std::filesystem::path next = dir / ".other.next";
    for (long k = 1; !stop.load(); ++k) {
      mavrek::write_text_file(next, "n = " + std::to_string(k) + ";\n");
      if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, data.c_str(), RENAME_EXCHANGE) != 0) {
        std::perror("renameat2");
        std::exit(2);
      }
      const std::string replaced = slurp(next);
      const std::string latest = "n = " + std::to_string(k - 1) + ";\n";
      if (replaced != latest) {
        ++window_texts;
        // The window writes its editor's text without the final line feed.
        if (replaced + "\n" != latest) {
          ++unasked;
          std::fprintf(stderr, "the window's %s replaced %s", replaced.c_str(), latest.c_str());
        }
      }
      std::filesystem::remove(next);
      written = k;
    }
  });

  for (int run = 0; run < solves; ++run) {
    window.run_model();
    while (window._active_operation) app.do_one_event(true);
    app.update_idletasks();
  }
  stop = true;
  other.join();
  std::printf(
      "solves %d, questions %d, texts written by the other program %ld, window texts replaced by it %ld, "
      "window texts that went over a newer text unasked %ld\n",
      solves, probe.boxes->questions, written, window_texts, unasked);
  std::fflush(stdout);
  return 0;
}
