// The window's side of a solver child (solver_entry.h): starting it, reading
// its one message without ever blocking, and stopping it.
//
//   auto run = start_solver_child({model_path, data_path, "scipy"});
//   // every 100 ms on the event loop:
//   SolverPoll p = poll_solver(*run.process, *run.queue);
//   if (p.state == SolverPoll::State::Pending) ...reschedule...
//   // the user stops it:
//   run.process->stop();
//
// The child is this program again (/proc/self/exe) in a child role, in a
// process group of its own (the solver's interpreter joins that group), with
// the signal mask and dispositions reset, the pipe's write end at descriptor
// kSolverMessageFd and every descriptor above it closed, and this process's
// id in kSolverParentVariable (the child ends when this process does). Call
// it from a thread that lives as long as the child may: the kernel tells the
// child when the starting thread ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel_studio/solve/solver_entry.h"

namespace ostrel::studio {

// One child process. A reaped child is never signalled again; a child that is
// dropped before it has been reaped (it delivered its message and is still
// ending, or it outlived a stop) is reaped later by reap_forgotten_children().
class SolverChild {
 public:
  SolverChild(pid_t pid, int pidfd);
  ~SolverChild();
  SolverChild(const SolverChild&) = delete;
  SolverChild& operator=(const SolverChild&) = delete;

  pid_t pid() const { return pid_; }
  // Its process group (the same number as its pid).
  pid_t process_group() const { return pid_; }
  // Not yet ended; reaps the child once it has ended.
  bool is_alive();
  // Waits up to `timeout` for the child to end; true when it has ended.
  bool join(std::chrono::milliseconds timeout);
  // Terminates the process group, waits up to `grace`; then kills the group
  // and waits up to `grace` again. Nothing is signalled once the child has
  // been reaped. Returns true when the child has ended.
  bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  // The wait status once reaped (see waitpid), else nullopt.
  std::optional<int> wait_status() const { return status_; }

 private:
  bool reap();
  // Ended (a zombie at least), without reaping it.
  bool has_exited();
  bool wait_until_exited(std::chrono::milliseconds timeout, bool and_reap);
  void signal_group(int signal);
  pid_t pid_;
  int pidfd_;  // -1 where the kernel has no pidfd
  bool reaped_ = false;
  std::optional<int> status_;
};

// The parent's read end of the message pipe (non-blocking, close-on-exec).
class SolverQueue {
 public:
  explicit SolverQueue(int read_fd);
  ~SolverQueue();
  SolverQueue(const SolverQueue&) = delete;
  SolverQueue& operator=(const SolverQueue&) = delete;

  // Reads whatever the pipe holds now, without waiting, and returns the next
  // message once its whole frame has arrived (nullopt while nothing or only
  // part of a frame is there). Throws SolverWireError for a malformed frame.
  std::optional<SolverMessage> get_nowait();
  // The child's end is closed and everything it wrote has been read.
  bool at_end() const { return at_end_; }
  // Bytes read but not yet taken as a message.
  std::size_t pending_bytes() const { return buffer_.size(); }
  void close();

 private:
  std::optional<SolverMessage> take_frame();
  int fd_;
  bool at_end_ = false;
  std::string buffer_;
};

struct SolverRun {
  std::unique_ptr<SolverChild> process;
  std::unique_ptr<SolverQueue> queue;
};

// Starts /proc/self/exe in child role `role` with `args`. Throws
// std::system_error when it cannot be started; its what() is the system's
// text for the error ("No such file or directory").
SolverRun start_solver_child(const std::vector<std::string>& args, const std::string& role = kSolverRole);

// One look at a running child, never blocking. Message: its message has
// arrived. Pending: no message yet and the child is alive. Terminated: the
// child ended without a message (the pipe is read once more after the child
// is found dead, so a message sent just before the end is not lost), or its
// frame was malformed (`problem` says how).
struct SolverPoll {
  enum class State { Pending, Message, Terminated };
  State state = State::Pending;
  std::optional<SolverMessage> message;
  std::string problem;
  // Pending, and part of a message came in since the last poll: the child
  // is writing a message larger than the pipe holds, and waits until it is
  // read, so the next poll should come soon.
  bool receiving = false;
};
SolverPoll poll_solver(SolverChild& process, SolverQueue& queue);

// Reaps, without waiting, the children dropped before they had ended.
// Returns how many are still left.
std::size_t reap_forgotten_children();

}  // namespace ostrel::studio
