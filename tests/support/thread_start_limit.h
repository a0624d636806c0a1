// While it lives, no thread can be started in this process, as when the
// system is out of threads: std::thread throws std::system_error (EAGAIN)
// while small allocations still succeed. The address space is limited to
// what the process has mapped plus a margin far below a thread's stack, and
// new threads are given a stack larger than any the C library keeps from
// ended threads for reuse, so that each would need a fresh mapping. Keep it
// around the one call that starts a thread; Tk work inside it may need
// memory the margin does not give.
//
//   { ostrel::testing::ThreadStartLimit no_threads; w._save_session(); }
#pragma once

#include <pthread.h>
#include <sys/resource.h>

#include <cstddef>

#include "support/address_space.h"

namespace ostrel::testing {

class ThreadStartLimit {
 public:
  static constexpr rlim_t kMargin = rlim_t{2} << 20;

  ThreadStartLimit() {
    ::pthread_getattr_default_np(&old_attr_);
    std::size_t stack = 0;
    ::pthread_attr_getstacksize(&old_attr_, &stack);
    if (stack < (std::size_t{8} << 20)) stack = std::size_t{8} << 20;
    pthread_attr_t larger;
    ::pthread_getattr_default_np(&larger);
    ::pthread_attr_setstacksize(&larger, 2 * stack);
    ::pthread_setattr_default_np(&larger);
    ::pthread_attr_destroy(&larger);
    ::getrlimit(RLIMIT_AS, &old_limit_);
    struct rlimit limit {
      mapped_bytes() + kMargin, old_limit_.rlim_max
    };
    ::setrlimit(RLIMIT_AS, &limit);
  }
  ~ThreadStartLimit() {
    ::setrlimit(RLIMIT_AS, &old_limit_);
    ::pthread_setattr_default_np(&old_attr_);
    ::pthread_attr_destroy(&old_attr_);
  }
  ThreadStartLimit(const ThreadStartLimit&) = delete;
  ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;

 private:
  pthread_attr_t old_attr_{};
  struct rlimit old_limit_ {};
};

}  // namespace ostrel::testing
