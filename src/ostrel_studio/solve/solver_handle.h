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
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  // Terminates the process group, waits up to `grace` for the child; then
  // kills the group and waits up to `grace` again, for the child and every
  // other process of its group (the interpreter) to have ended. Nothing is
  // signalled once the child has been reaped. Returns true when the child
  // and the rest of its group have ended.
  bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  // The wait status once reaped (see waitpid), else nullopt.
  std::optional<int> wait_status() const { return status_; }

 private:
  bool reap();
  // Ended (a zombie at least), without reaping it.
  bool has_exited();
  bool wait_until_exited(std::chrono::milliseconds timeout, bool and_reap);
  // Waits until every process of the group but the leader has ended (a
  // zombie has), killing any it finds again; false when some are still
  // running at `deadline`. Only while the leader is not reaped.
  bool wait_for_group_members(std::chrono::steady_clock::time_point deadline);
  void signal_group(int signal);
  pid_t pid_;
  int pidfd_;  // -1 where the kernel has no pidfd
  bool reaped_ = false;
  std::optional<int> status_;
};

// The parent's read end of the message pipe. A reader thread of its own reads
// the pipe as the child writes and decodes each frame as soon as it is whole,
// so that taking a message on the event loop costs next to nothing however
// large it is. close() (and the destructor) ends that thread before it
// returns: nothing read afterwards is ever delivered.
class SolverQueue {
 public:
  // Takes `read_fd` (non-blocking, close-on-exec) and starts the reader.
  // `prepare`, when given, runs on the reader for each message it decodes,
  // before the message is queued: work on the payload that the window would
  // otherwise do in the event that takes it. It may fill `prepared`; an
  // exception it throws leaves the message as decoded.
  explicit SolverQueue(int read_fd, std::function<void(SolverMessage&)> prepare = {});
  ~SolverQueue();
  SolverQueue(const SolverQueue&) = delete;
  SolverQueue& operator=(const SolverQueue&) = delete;

  // The next message the reader has decoded, without waiting (nullopt while
  // nothing or only part of a frame has arrived, or once closed). Throws
  // SolverWireError for a malformed frame or a failed read, once the
  // messages before it have been taken.
  std::optional<SolverMessage> get_nowait();
  // The child's end is closed and everything it wrote has been decoded.
  bool at_end() const;
  // Bytes came in since the last call, or a whole frame is being decoded.
  bool take_progress();
  // For a child that has ended: waits up to `timeout` until a read of the
  // pipe that began after the first call has found it empty and decoded
  // what it held (or the reader has stopped). True when it has.
  bool caught_up(std::chrono::milliseconds timeout);
  // Ends the reader (waiting for a frame it is decoding) and closes the pipe.
  void close();

 private:
  void read_loop();
  int fd_;
  int wake_fd_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SolverMessage> ready_;
  std::optional<std::string> error_;
  const std::function<void(SolverMessage&)> prepare_;
  bool at_end_ = false;
  bool stopped_ = false;  // the reader has returned or is told to
  bool closing_ = false;
  bool progress_ = false;
  bool decoding_ = false;
  std::uint64_t drain_requests_ = 0;  // asked by caught_up()
  std::uint64_t drained_upto_ = 0;    // the last request a finished read began after
  std::optional<std::uint64_t> drain_mark_;
};

struct SolverRun {
  std::unique_ptr<SolverChild> process;
  std::unique_ptr<SolverQueue> queue;
};

// Starts /proc/self/exe in child role `role` with `args`. Throws
// std::system_error when it cannot be started; its what() is the system's
// text for the error ("No such file or directory").
// `prepare`: as for SolverQueue.
SolverRun start_solver_child(const std::vector<std::string>& args, const std::string& role = kSolverRole,
                             std::function<void(SolverMessage&)> prepare = {});

// One look at a running child, never blocking for long. Message: its message
// has arrived. Pending: no message yet, and the child is alive or what it
// wrote before it ended is still being read. Terminated: the child ended
// without a message (once it is found dead the reader reads the pipe once
// more, so a message sent just before the end is not lost), or its frame was
// malformed (`problem` says how).
struct SolverPoll {
  enum class State { Pending, Message, Terminated };
  State state = State::Pending;
  std::optional<SolverMessage> message;
  std::string problem;
  // Pending, and part of a message came in or was being decoded since the
  // last poll: the message is close, so the next poll should come soon.
  bool receiving = false;
};
SolverPoll poll_solver(SolverChild& process, SolverQueue& queue);

// Reaps, without waiting, the children dropped before they had ended.
// Returns how many are still left.
std::size_t reap_forgotten_children();

}  // namespace ostrel::studio
