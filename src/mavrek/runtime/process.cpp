/*
 * Starts child programs with posix_spawn and runs them to their end. spawn_process turns
 * SpawnOptions and a merged environment into spawn file actions and attributes. run_process routes
 * the child's output streams, and its input when while_starting is set, through close-on-exec
 * pipes, then polls both output pipes until each reaches end of file, killing the child on timeout
 * or stop, and reaps it last. use_large_heap_pages tunes malloc and sets the flag that
 * give_back_free_memory reads to mark a fresh heap stretch after trimming.
 */
#include "mavrek/runtime/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace mavrek::runtime {
namespace {

// Owns one descriptor: reset closes it and stores -1, so a later reset or the destructor does
// nothing.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Keeps each caller entry whose key is absent from env, then appends each env entry that has a
// value, so a nullopt key is removed. With PATH=/bin and PYTHONMALLOC=pymalloc in the caller and
// env {PYTHONMALLOC: "malloc", PYTHONUNBUFFERED: nullopt}, the result is PATH=/bin,
// PYTHONMALLOC=malloc.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> result;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string key = entry.substr(0, eq);
    if (env.count(key)) continue;
    result.push_back(std::move(entry));
  }
  for (const auto& [key, value] : env) {
    if (value) result.push_back(key + "=" + *value);
  }
  return result;
}

// The spawn's file actions and attributes, released however it ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn_process: no program");
  SpawnSetup setup;
  if (options.stdin_from_null) posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 onto the child's number leaves the copy without close-on-exec, while the O_CLOEXEC
  // originals close at exec.
  for (const auto& [from, to] : options.descriptors) posix_spawn_file_actions_adddup2(&setup.actions, from, to);
  if (options.close_from >= 0) posix_spawn_file_actions_addclosefrom_np(&setup.actions, options.close_from);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
  short flags = 0;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);  // the child leads the new group
  }
  sigset_t none, all;
  if (options.reset_signals) {
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  // The pointers refer into argv's strings, which outlive the spawn call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  // With no env entries the caller's environ passes unchanged; otherwise env_strings must stay
  // alive until the spawn returns, since envp points into it.
  char** child_env = environ;
  if (!options.env.empty()) {
    env_strings = child_environment(options.env);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }
  pid_t pid = 0;
  int rc = options.search_path
               ? ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), child_env)
               : ::posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), child_env);
  // posix_spawn returns its error instead of setting errno; the code is kept so callers can tell a
  // missing program from an exhausted system.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
  return pid;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Without O_CLOEXEC the child would inherit its own write end under the original number and the
  // reads below would never see end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  Fd in_r, in_w;
  if (options.while_starting) {
    int in_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    in_r.fd = in_pipe[0];
    in_w.fd = in_pipe[1];
  }

  SpawnOptions spawn;
  spawn.env = options.env;
  if (in_r.fd >= 0) {
    spawn.descriptors.emplace_back(in_r.fd, 0);
  } else {
    spawn.stdin_from_null = true;
  }
  spawn.descriptors.emplace_back(out_w.fd, 1);
  spawn.descriptors.emplace_back(err_w.fd, 2);
  const pid_t pid = spawn_process(argv, spawn);
  // Only the child may hold the write ends now, so end of file arrives when it exits; in_r closes
  // so that only the child reads the input pipe.
  out_w.reset();
  err_w.reset();
  in_r.reset();
  if (options.while_starting) {
    try {
      options.while_starting();
    } catch (...) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
      throw;
    }
    // Closing the write end gives the child end of file on its input once while_starting has
    // returned.
    in_w.reset();
  }

  ProcessResult result;
  using clock = std::chrono::steady_clock;
  // A zero timeout leaves wait_ms at -1, so poll blocks until output or hang-up.
  const bool limited = options.timeout.count() > 0;
  const auto deadline = clock::now() + options.timeout;
  bool killed = false;
  char buffer[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[2];
    int count = 0;
    if (out_r.fd >= 0) fds[count++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[count++] = {err_r.fd, POLLIN, 0};
    // After the kill the loop only drains the pipes until the dying child's ends close.
    if (options.stop_requested && *options.stop_requested && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    int wait_ms = -1;
    if (limited && !killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    const bool watching = options.stop_requested && !killed;
    // A stop flag caps each wait at 100 ms: with a 60 s timeout, wait_ms 60000 becomes 100.
    if (watching && (wait_ms < 0 || wait_ms > 100)) wait_ms = 100;
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A 100 ms wake-up before the deadline is a look at the flag, not a timeout.
    if (ready == 0 && watching && !(limited && clock::now() >= deadline)) continue;
    if (ready == 0) {  // timeout
      ::kill(pid, SIGKILL);
      killed = true;
      result.timed_out = true;
      continue;
    }
    for (int i = 0; i < count; ++i) {
      // POLLHUP also leads to a read, which returns 0 and closes that end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& fd = fds[i].fd == out_r.fd ? out_r : err_r;
      std::string& sink = fds[i].fd == out_r.fd ? result.stdout_text : result.stderr_text;
      ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child ended by a signal keeps exit_code -1.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

namespace {

constexpr std::size_t kHeapReserve = std::size_t{256} << 20;
bool g_large_heap_pages = false;

// Grows the heap by the reserve once (address space only: nothing is
// touched), marks its whole large pages, and hands it back to malloc,
// which serves the next blocks from it.
void reserve_large_pages() {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  char* block = static_cast<char*>(std::malloc(kHeapReserve));
  if (!block) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // Rounds the start up and the end down to 2 MiB: start 0x1001000 gives first 0x1200000 and last
  // 0x11000000, 254 MiB marked.
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (start + kHeapReserve) & ~(kLargePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  std::free(block);
}

}  // namespace

void use_large_heap_pages() {
  // Blocks below the threshold come from the heap (not one mapping each),
  // and a free top of the heap is not given back unasked.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * kHeapReserve));
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  reserve_large_pages();
  g_large_heap_pages = true;
}

void give_back_free_memory() {
  ::malloc_trim(0);
  // After a trim the marked stretch may be gone, so a new one is marked.
  if (g_large_heap_pages) reserve_large_pages();
}

}  // namespace mavrek::runtime
