/*
 * Starts child processes for tests in two ways: it reruns this binary in a named role through
 * /proc/self/exe, or runs another program directly. It also registers one role that execs a
 * program under a file-size limit. Results come back as a ChildResult; when nothing could be
 * started, it keeps its default exit code of -1.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <span>
#include <system_error>

#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/child_role.h"

namespace ostrel::testing {

namespace {

// <bytes> <dir> <stdout file, or ""> <program> <args...>: see
// kFileSizeLimitedRole.
int file_size_limited(std::span<char* const> args) {
  // Four fixed arguments precede the program's own; with fewer, the role exits with 2.
  if (args.size() < 4) return 2;
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = std::stoull(args[0]);
  // Changing folder first makes a relative stdout path resolve inside it.
  if (::chdir(args[1]) != 0) return 2;
  if (*args[2] != '\0') {
    const int fd = ::open(args[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // dup2 puts the file on descriptor 1; closing the original then leaves standard output as its
    // only holder.
    if (fd < 0 || ::dup2(fd, 1) < 0) return 2;
    ::close(fd);
  }
  ::signal(SIGXFSZ, SIG_DFL);
  // The limit is set only after the output file is opened and truncated, and after SIGXFSZ is back
  // at its default. A program exec'd from here that writes past the limit is therefore ended by
  // that signal.
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  std::vector<char*> argv(args.begin() + 3, args.end());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  // Reached only when execv fails.
  return 127;
}

// This namespace-scope object is constructed before main runs, ahead of the child-role dispatch
// there.
const ostrel::tk::ChildRoleRegistration kFileSizeLimited(kFileSizeLimitedRole, file_size_limited);

}  // namespace

std::vector<std::string> file_size_limited_args(rlim_t bytes, const std::string& dir, const std::string& stdout_path,
                                                const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{std::to_string(bytes), dir, stdout_path, program};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

ChildResult run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult result;
  try {
    // argv[0] is the program itself, and no shell is involved.
    mavrek::runtime::ProcessResult run = mavrek::runtime::run_process(argv);
    result.exit_code = run.exit_code;
    result.term_signal = run.term_signal;
    result.out = std::move(run.stdout_text);
    result.err = std::move(run.stderr_text);
  } catch (const std::system_error&) {
    // Not started: exit code -1, no output.
  }
  return result;
}

ChildResult run_self_in_role(const std::string& role, const std::vector<std::string>& args) {
  // /proc/self/exe names this very binary, whose main hands the role arguments to
  // dispatch_child_role before any test runs.
  return run_program("/proc/self/exe", ostrel::tk::child_role_argv(role, args));
}

long ended_process_id() {
  // The child exits at once and is reaped, so the returned id names no running process, though the
  // system may later reuse it.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace ostrel::testing
