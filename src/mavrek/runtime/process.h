#pragma once
// Starts child programs (spawn_process), and runs one to its end collecting
// its exit status and output (run_process).
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mavrek::runtime {

// How spawn_process starts a child, besides its arguments.
struct SpawnOptions {
  // Environment entries to set (or, with std::nullopt, to remove) on top
  // of this process's own environment.
  std::map<std::string, std::optional<std::string>> env;
  // The child's working directory; empty keeps the caller's.
  std::string working_dir;
  // argv[0] is searched on PATH when it has no slash.
  bool search_path = true;
  // A process group of its own, led by the child, so that a signal to the
  // group reaches it and everything it starts (and nothing of the caller).
  bool new_process_group = false;
  // Standard input from /dev/null instead of the caller's.
  bool stdin_from_null = false;
  // The caller's descriptors the child gets, as {caller's descriptor, the
  // child's number}, made in this order; a descriptor given its own number
  // stays open across exec.
  std::vector<std::pair<int, int>> descriptors;
  // Every descriptor from this number on is closed in the child (after
  // `descriptors`); -1 leaves them to their close-on-exec flags.
  int close_from = -1;
  // No blocked signals and every disposition at its default in the child,
  // whatever the caller blocked or ignored.
  bool reset_signals = false;
};

// Starts argv[0] with argv as its arguments and gives its process id; the
// caller reaps it. Nothing but the spawn's own async-signal-safe steps runs
// in the child before exec (it is started with posix_spawn, not fork).
// Throws std::system_error when the program cannot be started.
pid_t spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct ProcessResult {
  int exit_code = -1;      // the program's exit status, or -1 when it died
  int term_signal = 0;     // the signal that ended it, 0 when it exited
  bool timed_out = false;  // killed because the timeout passed
  std::string stdout_text;
  std::string stderr_text;
};

struct ProcessOptions {
  // Environment entries to set (or, with std::nullopt, to remove) on top
  // of this process's own environment.
  std::map<std::string, std::optional<std::string>> env;
  // Killed (SIGKILL) when it runs longer; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // When it points to a flag that becomes non-zero (say, from a signal
  // handler) the child is killed (SIGKILL) and run_process returns once it
  // has ended; the flag is looked at least every 100 ms.
  const volatile std::sig_atomic_t* stop_requested = nullptr;
  // When set, runs in the caller once the child has started, while the
  // child's standard input is a pipe held open; the pipe is closed when it
  // returns, so a child that reads its input to the end waits for it (a
  // Python child imports its modules meanwhile). When it throws, the child
  // is killed (SIGKILL) and reaped and the exception goes on.
  std::function<void()> while_starting;
};

// Starts argv[0] (searched on PATH when it has no slash) with argv as its
// arguments, stdin from /dev/null (or the pipe of while_starting), and waits
// for it. The child stays in the
// caller's process group, so stopping the caller's group stops it too.
// Throws std::system_error when the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// For a short-lived process that solves once (mavrek_solve, the window's
// solver child): memory freed along the way stays with the process for
// reuse, and the heap is backed by large pages where the system grants
// them on request. Reading a large result then costs a few page faults
// instead of thousands. Call it first thing in main(); it is a no-op where
// large pages are not offered.
void use_large_heap_pages();

// Gives the memory this process has freed back to the system (say, once a
// compile is done and a child that needs memory more starts); a process
// that uses large heap pages marks a fresh stretch of its heap for them.
void give_back_free_memory();

}  // namespace mavrek::runtime
