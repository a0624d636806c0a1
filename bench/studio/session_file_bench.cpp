// The merging save of the session file against what another window wrote:
// 10,000 foreign sessions of a few hundred bytes each, and one foreign
// session of 300 MB (its transcript). Beside each, the start-up read of
// the same file (read, parse, restore) and a plain write of the merged
// bytes (a sibling written and renamed). Each figure is measured in a
// forked child of its own: its time and the most memory it added while it
// ran (peak resident size above the size at its start; the plain write's
// bytes are loaded before). No display:
//   ./session_file_bench [--sessions N] [--megabytes N] [--runs N]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "mavrek/base/logging.h"
#include "ostrel_studio/sessions/session_file.h"

namespace fs = std::filesystem;
using namespace ostrel::studio;

namespace {

struct Figure {
  double seconds = -1;
  double peak_mb = -1;  // added to the resident size while it ran
};

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

// `work()` in a child process: its time, and its peak resident size above
// the size it started with (the peak is reset first).
template <class Work, class Setup = void (*)()>
Figure measured(
    Work work, Setup setup = [] {}) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    setup();
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak
    const long start_kb = status_kb("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    work();
    Figure f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.peak_mb = static_cast<double>(status_kb("VmHWM") - start_kb) / 1024.0;
    const ssize_t written = ::write(fds[1], &f, sizeof f);
    ::_exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
  }
  ::close(fds[1]);
  Figure f;
  if (pid < 0 || ::read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return f;
}

Figure best_of(
    int runs, const std::function<void()>& prepare, const std::function<void()>& work,
    const std::function<void()>& setup = [] {}) {
  Figure best;
  for (int r = 0; r < runs; ++r) {
    prepare();
    Figure f = measured(work, setup);
    if (best.seconds < 0 || f.seconds < best.seconds) best.seconds = f.seconds;
    best.peak_mb = std::max(best.peak_mb, f.peak_mb);
  }
  return best;
}

std::chrono::system_clock::time_point at(long second) {
  return std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000 + second);
}

void print(const char* what, const Figure& f) { std::printf("  %-52s %8.3f s %9.1f MB\n", what, f.seconds, f.peak_mb); }

// The foreign file at `foreign`, the session file `path` of this window, and
// the figures of one case.
void run_case(const char* title, const fs::path& dir, int runs, const std::function<void(OutputSessionStore&)>& fill) {
  auto& log = mavrek::logging::Logger::get("bench.session_file");
  const fs::path path = dir / std::string(SESSION_FILE_NAME);
  const fs::path foreign = dir / "foreign";
  const fs::path merged_bytes = dir / "merged";
  // The other window's file, written in a child so that this process stays small.
  measured([&] {
    OutputSessionStore theirs;
    fill(theirs);
    SharedSessionFile file;
    file.save(foreign, theirs, std::nullopt, std::nullopt, at(0), log);
  });
  // This window's own history: one session, newer than the others'.
  auto own = [] {
    OutputSessionStore mine;
    const std::string id = mine.open("Solve: own", at(1'000'000)).id;
    mine.append("Optimal value: 1\n", id);
    return mine;
  };
  auto fresh_file = [&] { fs::copy_file(foreign, path, fs::copy_options::overwrite_existing); };
  // The bytes a merging save writes, for the plain write.
  fresh_file();
  measured([&] {
    SharedSessionFile file;
    file.save(path, own(), std::nullopt, std::nullopt, at(2), log);
  });
  fs::copy_file(path, merged_bytes, fs::copy_options::overwrite_existing);

  std::printf("%s (file %.1f MB)\n", title, static_cast<double>(fs::file_size(foreign)) / (1 << 20));
  const Figure read = best_of(runs, fresh_file, [&] {
    SessionFileRead r = read_session_file(path, log, at(3));
    OutputSessionStore store;
    if (r.document) restore_store(*r.document, store);
  });
  print("start-up read (read, parse, restore)", read);
  std::string bytes;  // loaded in the child before its clock starts
  const Figure write = best_of(
      runs, [] {}, [&] { write_session_file(path, bytes, log); },
      [&] {
        std::ifstream in(merged_bytes, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        bytes = text.str();
      });
  print("plain write of the merged bytes", write);
  const Figure merge = best_of(runs, fresh_file, [&] {
    OutputSessionStore mine = own();
    SharedSessionFile file;
    file.note_held(mine);
    file.save(path, mine, std::nullopt, std::nullopt, at(4), log);
  });
  print("merging save (read, merge, write)", merge);
  const Figure again = best_of(runs, fresh_file, [&] {
    OutputSessionStore mine = own();
    SharedSessionFile file;
    file.save(path, mine, std::nullopt, std::nullopt, at(4), log);
    mine.append("one more line\n", mine._output_session_ids.front());
    file.save(path, mine, std::nullopt, std::nullopt, at(5), log);  // the close's save: nothing new on disk
  });
  print("merging save, then the close's save", again);
  std::printf("  merging save / (read + write): %.2f; peak / read's peak: %.2f\n",
              merge.seconds / (read.seconds + write.seconds), merge.peak_mb / std::max(read.peak_mb, 1.0));
  fs::remove(foreign);
  fs::remove(merged_bytes);
  fs::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = 10'000, megabytes = 300, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sessions") == 0) sessions = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  const fs::path dir = fs::temp_directory_path() / ("session_file_bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  char title[96];
  std::snprintf(title, sizeof title, "%d foreign sessions", sessions);
  run_case(title, dir, runs, [&](OutputSessionStore& store) {
    for (int n = 0; n < sessions; ++n) {
      const std::string id = store.open("Solve: knapsack " + std::to_string(n), at(n)).id;
      store.append("Optimal value: " + std::to_string(n) + "\nStatus: OPTIMAL\n", id);
    }
  });
  std::snprintf(title, sizeof title, "one foreign session of %d MB", megabytes);
  run_case(title, dir, runs, [&](OutputSessionStore& store) {
    const std::string id = store.open("Solve: large", at(0)).id;
    std::string line = "x = 1.2345678 \"quoted\" and a tab\t and more text to fill the line of output\n";
    std::string text;
    text.reserve(static_cast<std::size_t>(megabytes) << 20);
    while (text.size() + line.size() <= (static_cast<std::size_t>(megabytes) << 20)) text += line;
    store.append(text, id);
  });
  fs::remove_all(dir);
  return 0;
}
