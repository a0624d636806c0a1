// Another program holding an advisory lock (flock) on a file: a forked
// child takes it, says so and sleeps until the holder ends it.
//
//     ostrel::testing::LockHolder held(dir / ".mavrek_session.lock");
//     ...                    // the lock is held by another process here
//     held.release();        // or at the end of its scope
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace ostrel::testing {

class LockHolder {
 public:
  // Returns once the child holds the lock (the file is created 0644 when
  // missing); `held()` is false when the child could not take it.
  explicit LockHolder(const std::filesystem::path& lock_file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      const char took = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (::write(ready[1], &took, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char took = 'n';
    held_ = pid_ > 0 && ::read(ready[0], &took, 1) == 1 && took == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Ends the child, and with it the hold.
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace ostrel::testing
