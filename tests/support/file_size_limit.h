// While it lives, files of this process may grow to `bytes`; a longer write
// fails with EFBIG (SIGXFSZ is ignored meanwhile), as a full disk fails it
// with ENOSPC:
//
//   { ostrel::testing::FileSizeLimit limit(64); w.save_current_buffer(); }
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace ostrel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      bytes, old_.rlim_max
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  sighandler_t old_handler_;
};

}  // namespace ostrel::testing
