#include "ostrel_studio/solve/solver_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/child_role.h"

namespace ostrel::studio {

namespace {

using Clock = std::chrono::steady_clock;

// How long a poll that finds the child ended waits for the reader to take
// what the pipe still holds.
constexpr auto kEndedChildReadWait = std::chrono::milliseconds(10);

// Children dropped before they were reaped; reaped later without waiting.
struct Forgotten {
  std::mutex mutex;
  std::vector<pid_t> pids;
};
Forgotten& forgotten() {
  static Forgotten f;
  return f;
}

// Closes a descriptor on every path out of start_solver_child.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

[[noreturn]] void throw_errno(int code) { throw std::system_error(code, std::generic_category()); }

// A descriptor that becomes readable when the process ends; -1 on a kernel
// without pidfds (waits then poll waitpid instead).
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The process group of `pid` while the process has not ended; nullopt once
// it has ended (a zombie has) or is gone.
std::optional<pid_t> live_process_group(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char line[1024];
  ssize_t n;
  do {
    n = ::read(fd, line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  line[n] = '\0';
  // pid (comm) state ppid pgrp ...: the command may hold blanks and parentheses.
  const char* after = std::strrchr(line, ')');
  char state = 0;
  int ppid = 0, pgrp = 0;
  if (!after || std::sscanf(after + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) return std::nullopt;
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
  return static_cast<pid_t>(pgrp);
}

// The processes of process group `group`, its leader left out, that have
// not ended.
std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (!proc) return members;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == group) continue;
    if (live_process_group(static_cast<pid_t>(pid)) == group) members.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return members;
}

}  // namespace

// ---- the child -------------------------------------------------------------

SolverChild::SolverChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

SolverChild::~SolverChild() {
  if (!reap()) {
    std::lock_guard<std::mutex> lock(forgotten().mutex);
    forgotten().pids.push_back(pid_);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool SolverChild::reap() {
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = status;
  } else if (!(r < 0 && errno == ECHILD)) {
    return false;  // still running (or stopped)
  }
  // Reaped here, or already by someone else (ECHILD): either way this pid
  // is no longer ours to signal.
  reaped_ = true;
  return true;
}

bool SolverChild::has_exited() {
  if (reaped_) return true;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return reap();  // ECHILD: gone already
  return info.si_pid == pid_;
}

bool SolverChild::wait_until_exited(std::chrono::milliseconds timeout, bool and_reap) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (and_reap ? reap() : has_exited()) return true;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pidfd_ >= 0) {
      // Readable once the child has ended.
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
}

bool SolverChild::is_alive() { return !reap(); }

bool SolverChild::join(std::chrono::milliseconds timeout) { return wait_until_exited(timeout, true); }

void SolverChild::signal_group(int signal) {
  // Only while the leader is not reaped: until then neither its pid nor its
  // group id can be taken by another process.
  if (!reaped_) ::kill(-pid_, signal);
}

bool SolverChild::wait_for_group_members(Clock::time_point deadline) {
  for (;;) {
    const std::vector<pid_t> members = live_group_members(pid_);
    if (members.empty()) return true;
    std::vector<pollfd> ended;
    bool unwatched = false;
    for (const pid_t member : members) {
      const int fd = open_pidfd(member);
      if (fd < 0) {
        unwatched = unwatched || errno != ESRCH;  // ESRCH: gone meanwhile
        continue;
      }
      // The descriptor holds this very process: still of the group, it is
      // killed (again: one that joined the group after the group's kill
      // is ended too) and waited for.
      if (live_process_group(member) == pid_) {
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        ended.push_back({fd, POLLIN, 0});
      } else {
        ::close(fd);
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left > 0 && !ended.empty()) {
      // Readable once one of them has ended; the group is looked at again.
      ::poll(ended.data(), ended.size(), static_cast<int>(left));
    } else if (left > 0 && unwatched) {
      // No pidfds here: the group is looked at again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
    for (const pollfd& p : ended) ::close(p.fd);
    if (left <= 0) return live_group_members(pid_).empty();
  }
}

bool SolverChild::stop(std::chrono::milliseconds grace) {
  if (reap()) return true;
  signal_group(SIGTERM);
  // The leader is waited for without being reaped, so that the kill below
  // may still reach whatever of its group outlived it.
  wait_until_exited(grace, false);
  signal_group(SIGKILL);
  // A killed process ends when the kernel gets to it, which under load can
  // be after the leader has ended: the interpreter, whose parent the leader
  // was, may still be running then. It is waited for while the leader is
  // not reaped, so that the group's id still names this group only.
  const auto deadline = Clock::now() + grace;
  wait_until_exited(grace, false);
  const bool rest_ended = wait_for_group_members(deadline);
  const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
  return join(std::chrono::ceil<std::chrono::milliseconds>(left)) && rest_ended;
}

// ---- the pipe --------------------------------------------------------------

SolverQueue::SolverQueue(int read_fd, std::function<void(SolverMessage&)> prepare)
    : fd_(read_fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), prepare_(std::move(prepare)) {
  if (wake_fd_ < 0) {
    const int code = errno;
    ::close(fd_);
    throw_errno(code);
  }
  try {
    reader_ = std::thread([this] { read_loop(); });
  } catch (...) {
    ::close(fd_);
    ::close(wake_fd_);
    throw;
  }
}

SolverQueue::~SolverQueue() { close(); }

void SolverQueue::close() {
  if (reader_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      ready_.clear();
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    reader_.join();
  }
  std::lock_guard lock(mutex_);
  ready_.clear();  // whatever the reader decoded last is never delivered
  stopped_ = true;
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  fd_ = wake_fd_ = -1;
}

void SolverQueue::read_loop() {
  std::string buffer;  // read, not yet decoded
  auto finish = [&](std::unique_lock<std::mutex>& lock) {
    stopped_ = true;
    changed_.notify_all();
    lock.unlock();
  };
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      std::unique_lock lock(mutex_);
      error_ = std::string("cannot wait for the solver message: ") + std::strerror(errno);
      return finish(lock);
    }
    std::uint64_t requested;
    {
      std::unique_lock lock(mutex_);
      if (closing_) return finish(lock);
      requested = drain_requests_;
    }
    std::uint64_t woken;
    (void)!::read(wake_fd_, &woken, sizeof woken);

    // Everything the pipe holds now.
    bool eof = false;
    std::optional<std::string> error;
    for (;;) {
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        progress_ = true;
      } else if (n == 0) {
        eof = true;
        break;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else if (errno != EINTR) {
        error = std::string("cannot read the solver message: ") + std::strerror(errno);
        break;
      }
    }

    // Every whole frame, in order; a malformed one ends the reading.
    std::size_t used = 0;
    try {
      while (!error && buffer.size() - used >= kFrameHeaderSize) {
        const std::string_view rest = std::string_view(buffer).substr(used);
        const std::uint64_t size = frame_body_size(rest);
        if (rest.size() - kFrameHeaderSize < size) break;
        {
          std::lock_guard lock(mutex_);
          decoding_ = true;
        }
        SolverMessage message = decode_frame_body(rest.substr(kFrameHeaderSize, size));
        used += kFrameHeaderSize + size;
        if (prepare_) {
          try {
            prepare_(message);
          } catch (const std::exception&) {
            message.prepared.clear();  // the window does the work itself
          }
        }
        std::lock_guard lock(mutex_);
        decoding_ = false;
        if (closing_) break;
        ready_.push_back(std::move(message));
        changed_.notify_all();
      }
    } catch (const std::exception& e) {
      // A malformed frame, or one the decoder cannot hold: the poll reports
      // it; nothing may leave the reader's thread.
      error = e.what();
      std::lock_guard lock(mutex_);
      decoding_ = false;
    }
    buffer.erase(0, used);

    std::unique_lock lock(mutex_);
    drained_upto_ = requested;
    changed_.notify_all();
    if (closing_) return finish(lock);
    if (error) {
      error_ = std::move(error);
      return finish(lock);
    }
    if (eof) {
      at_end_ = true;
      return finish(lock);
    }
  }
}

std::optional<SolverMessage> SolverQueue::get_nowait() {
  std::lock_guard lock(mutex_);
  if (!ready_.empty()) {
    SolverMessage message = std::move(ready_.front());
    ready_.pop_front();
    return message;
  }
  if (error_ && !closing_) throw SolverWireError(*error_);
  return std::nullopt;
}

bool SolverQueue::at_end() const {
  std::lock_guard lock(mutex_);
  return at_end_;
}

bool SolverQueue::take_progress() {
  std::lock_guard lock(mutex_);
  return std::exchange(progress_, false) || decoding_;
}

bool SolverQueue::caught_up(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!drain_mark_) {
    drain_mark_ = ++drain_requests_;
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }
  return changed_.wait_for(lock, timeout, [&] { return stopped_ || drained_upto_ >= *drain_mark_; });
}

// ---- start and poll --------------------------------------------------------

SolverRun start_solver_child(const std::vector<std::string>& args, const std::string& role,
                             std::function<void(SolverMessage&)> prepare) {
  reap_forgotten_children();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno(errno);
  FdGuard read_end{ends[0]}, write_end{ends[1]};
  // dup2 of a descriptor onto itself would keep its close-on-exec flag, so
  // the write end must not already sit at the fixed descriptor.
  if (write_end.fd <= kSolverMessageFd) {
    int moved = ::fcntl(write_end.fd, F_DUPFD_CLOEXEC, kSolverMessageFd + 1);
    if (moved < 0) throw_errno(errno);
    ::close(write_end.release());
    write_end.fd = moved;
  }
  if (::fcntl(read_end.fd, F_SETFL, O_NONBLOCK) != 0) throw_errno(errno);

  // A group of its own, led by the child, so that stopping it reaches every
  // process it started; no signal blocked or ignored as in the window; only
  // the message pipe beyond the standard descriptors.
  mavrek::runtime::SpawnOptions spawn;
  spawn.search_path = false;
  spawn.new_process_group = true;
  spawn.reset_signals = true;
  spawn.descriptors.emplace_back(write_end.fd, kSolverMessageFd);
  spawn.close_from = kSolverMessageFd + 1;
  spawn.env[kSolverParentVariable] = std::to_string(::getpid());  // the child ends with this process
  std::vector<std::string> words{"/proc/self/exe"};
  for (auto& w : tk::child_role_argv(role, args)) words.push_back(std::move(w));
  // The reader starts first: a child is started only when its messages can
  // be read, and none is left running when no thread can be had for them.
  SolverRun run;
  run.queue = std::make_unique<SolverQueue>(read_end.release(), std::move(prepare));
  pid_t pid = 0;
  try {
    pid = mavrek::runtime::spawn_process(words, spawn);
  } catch (const std::system_error& e) {
    throw_errno(e.code().value());
  }
  ::close(write_end.release());  // the parent keeps no copy of the write end
  run.process = std::make_unique<SolverChild>(pid, open_pidfd(pid));
  return run;
}

SolverPoll poll_solver(SolverChild& process, SolverQueue& queue) {
  reap_forgotten_children();
  SolverPoll poll;
  try {
    poll.message = queue.get_nowait();
    if (!poll.message && process.is_alive()) {
      poll.receiving = queue.take_progress();
      return poll;
    }
    // Found dead: whatever it wrote before it ended is in the pipe now. A
    // short read is waited for; a large frame still being decoded is taken
    // by a later poll.
    if (!poll.message) {
      if (!queue.caught_up(kEndedChildReadWait)) {
        queue.take_progress();
        poll.receiving = true;
        return poll;
      }
      poll.message = queue.get_nowait();
    }
  } catch (const SolverWireError& e) {
    poll.problem = e.what();
    process.stop();  // a child that sends garbage is not left running
  }
  poll.state = poll.message ? SolverPoll::State::Message : SolverPoll::State::Terminated;
  return poll;
}

std::size_t reap_forgotten_children() {
  std::lock_guard<std::mutex> lock(forgotten().mutex);
  auto& pids = forgotten().pids;
  std::erase_if(pids, [](pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
  return pids.size();
}

}  // namespace ostrel::studio
