#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/child_role.h"

namespace ostrel::testing {

ChildResult run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult result;
  try {
    mavrek::runtime::ProcessResult run = mavrek::runtime::run_process(argv);
    result.exit_code = run.exit_code;
    result.out = std::move(run.stdout_text);
    result.err = std::move(run.stderr_text);
  } catch (const std::system_error&) {
    // Not started: exit code -1, no output.
  }
  return result;
}

ChildResult run_self_in_role(const std::string& role, const std::vector<std::string>& args) {
  return run_program("/proc/self/exe", ostrel::tk::child_role_argv(role, args));
}

long ended_process_id() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace ostrel::testing
