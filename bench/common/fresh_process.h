// Runs one measurement in a child process of its own and hands its figure
// back through a pipe: a solve compiles once in a fresh process, and a heap
// left by an earlier, smaller size would otherwise weigh on a larger one.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::bench {

// The figure `measure()` gives in a forked child, or -1 when the child
// could not be started or gave nothing.
template <class Measure>
double measured_in_child(Measure measure) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double s = measure();
    const ssize_t written = write(fds[1], &s, sizeof s);
    _exit(written == static_cast<ssize_t>(sizeof s) ? 0 : 1);
  }
  close(fds[1]);
  double s = -1;
  if (pid < 0 || read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return s;
}

}  // namespace ostrel::bench
