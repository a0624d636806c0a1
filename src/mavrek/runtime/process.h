#pragma once
// Runs a child program and collects its exit status and output.
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mavrek::runtime {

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
