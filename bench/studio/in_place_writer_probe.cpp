// Another program rewrites the open model file again and again while the
// window, nothing typed, solves it again and again, every question answered
// No. The other program writes either in place, as a shell's `> m.mod` does
// (the file emptied, then written a line at a time, so a reader can catch
// it empty or half-written), or whole through a rename. Counts the solves
// after which the model editor held a text the other program never
// finished (empty or partial), the times the window replaced the file (its
// inode changed, in place) and the longest the event loop went without
// running a 10 ms timer. The versions are two whole models in turn, of
// optimum 7 and 10: each session whose snapshot is a whole version must
// report that version's optimum or say that the file changed while it was
// solved; any other outcome is counted as false. Needs a display and SciPy:
// The other program rests up to `rest` ms between two versions (default 2;
// a random pause each time) and `line` ms between two lines (default 0.5).
// With keep-stamp the other program writes in place in two halves, `line`
// ms apart, and sets the modification time back after each.
//   xvfb-run -a ./in_place_writer_probe [solves] [in-place|rename|keep-stamp] [rest] [line]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mavrek/base/text_file.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/dialogs.h"
#include "common/probe_window.h"

namespace {

// The optimum of version k: the two whole models take turns.
long version_optimum(long k) { return k % 2 ? 10 : 7; }

// Version k of the model, as lines.
std::vector<std::string> version_lines(long k) {
  return {"dvar int+ x;\n", "maximize x;\n", "subject to { x <= " + std::to_string(version_optimum(k)) + "; }\n",
          "// version " + std::to_string(k) + "\n"};
}

std::string version_text(long k) {
  std::string text;
  for (const std::string& line : version_lines(k)) text += line;
  return text;
}

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  using Clock = std::chrono::steady_clock;
  studio::register_solver_child_role();
  if (auto code = tk::dispatch_child_role(argc, argv)) return *code;
  const int solves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string how = argc > 2 ? argv[2] : "in-place";
  const bool in_place = how != "rename";
  // In place, in two halves `line` ms apart, putting the modification time
  // back after each as touch -r or cp -p do: only the change time moves.
  const bool keeps_stamp = how == "keep-stamp";
  const int rest = argc > 3 ? std::max(0, std::atoi(argv[3])) : 2;
  const double line_ms = argc > 4 ? std::max(0.0, std::atof(argv[4])) : 0.5;

  bench::ProbeWindow probe("in_place_writer_probe");
  const std::filesystem::path dir = probe.dir;
  const std::filesystem::path model = dir / "m.mod";
  mavrek::write_text_file(model, version_text(0));
  probe.open(model);
  studio::RAZAZU& window = *probe.window;
  tk::App& app = probe.app;

  // The other program. Its writes keep the file's inode (in place) or give
  // the file one it knows (rename): any other inode means the window
  // replaced the file.
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::atomic<int> replaced{0};
  std::thread other([&] {
    ino_t inode = inode_of(model);
    const std::filesystem::path next = dir / ".other.next";
    std::minstd_rand random(12345);
    std::uniform_int_distribution<int> pause(0, rest);
    for (long k = 1; !stop.load(); ++k) {
      // The file is still the one this program last wrote, or the window
      // replaced it meanwhile.
      if (const ino_t now = inode_of(model); now != inode) {
        ++replaced;
        inode = now;
      }
      if (keeps_stamp) {
        struct stat before {};
        if (::stat(model.c_str(), &before) != 0) continue;
        const ::timespec kept[2] = {before.st_atim, before.st_mtim};
        const std::string text = version_text(k);
        const std::size_t half = text.size() / 2;
        const int fd = ::open(model.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) continue;
        bool whole = ::write(fd, text.data(), half) == static_cast<ssize_t>(half);
        ::futimens(fd, kept);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(line_ms * 1000)));
        whole = whole && ::write(fd, text.data() + half, text.size() - half) >= 0;
        ::futimens(fd, kept);
        ::close(fd);
        if (!whole) continue;
      } else if (in_place) {
        const int fd = ::open(model.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) continue;
        for (const std::string& line : version_lines(k)) {
          if (::write(fd, line.data(), line.size()) < 0) break;
          std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(line_ms * 1000)));
        }
        ::close(fd);
      } else {
        mavrek::write_text_file(next, version_text(k));
        std::filesystem::rename(next, model);
        inode = inode_of(model);
      }
      written = k;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
  });

  bench::LoopStallMeter stalls(app);

  int torn = 0, ended_in_words = 0, optimum_right = 0, said_changed = 0, not_solved = 0, false_outcome = 0,
      snapshot_torn = 0;
  for (int run = 0; run < solves; ++run) {
    window.run_model();
    if (window.status_var.get().find("is still being changed") != std::string::npos) ++ended_in_words;
    const std::optional<std::string> session =
        window._active_operation ? std::optional<std::string>(window._active_operation->session_id) : std::nullopt;
    while (window._active_operation) app.do_one_event(true);
    // The run's outcome against its snapshot: a whole version's optimum, or
    // words saying the file changed while it was solved.
    if (session) {
      const std::string snapshot = window._get_output_session_artifacts(*session).at("model_text");
      const std::string transcript = window._output_sessions[*session];
      std::optional<long> version;
      for (long k = written.load() + 2; k >= 0 && !version; --k) {
        if (snapshot + "\n" == version_text(k)) version = k;
      }
      if (!version) {
        ++snapshot_torn;
      } else if (transcript.find("was changed by another program while it was solved") != std::string::npos) {
        ++said_changed;
      } else if (transcript.find("\nObjective: " + std::to_string(version_optimum(*version)) + ".0\n") !=
                 std::string::npos) {
        ++optimum_right;
      } else if (transcript.find("is still being changed") != std::string::npos ||
                 transcript.find("Nothing was written") != std::string::npos) {
        ++not_solved;  // ended before a solve, in words
      } else {
        ++false_outcome;
        std::fprintf(stderr, "run %d: version %ld (optimum %ld) reported:\n%s\n", run, *version,
                     version_optimum(*version), transcript.c_str());
      }
    }
    // A moment between solves, as a user's: the timer runs meanwhile.
    for (const auto until = Clock::now() + std::chrono::milliseconds(100); Clock::now() < until;) {
      app.do_one_event(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The editor holds a whole version, or it took a torn text.
    const std::string shown = *window._editor_text(window.model_text);
    bool whole = false;
    for (long k = written.load() + 2; k >= 0 && !whole; --k) whole = shown == version_text(k) + "\n";
    if (!whole) {
      ++torn;
      std::fprintf(stderr, "run %d: the editor holds a torn text (%zu bytes)\n", run, shown.size());
    }
  }
  stop = true;
  other.join();
  // The other program done, the file is written whole once more: the next
  // solve takes it.
  const std::string last = version_text(written.load() + 1);
  mavrek::write_text_file(model, last);
  window.run_model();
  while (window._active_operation) app.do_one_event(true);
  const bool last_taken = *window._editor_text(window.model_text) == last + "\n";
  std::printf(
      "%s writer resting up to %d ms, %.1f ms a line: solves %d, questions %d, ended as still changing %d, texts "
      "written by the other program %ld, editor held a torn text after %d, file replaced by the window %d, longest "
      "event-loop stall %lld ms\n"
      "sessions of a whole model: the model's optimum %d, said the file changed %d, ended unsolved in words %d, "
      "another outcome %d; sessions "
      "whose snapshot is no whole model %d\n"
      "the file written whole once the other program stopped: %s by the next solve\n",
      how.c_str(), rest, line_ms, solves, probe.boxes->questions, ended_in_words, written.load(), torn, replaced.load(),
      stalls.take(), optimum_right, said_changed, not_solved, false_outcome, snapshot_torn,
      last_taken ? "taken" : "NOT taken");
  std::fflush(stdout);
  return 0;
}
