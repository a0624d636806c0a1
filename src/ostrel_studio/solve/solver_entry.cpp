#include "ostrel_studio/solve/solver_entry.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mavrek/base/error_kind.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/frontend/syntax_error.h"
#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/child_role.h"

namespace ostrel::studio {

namespace {

using mavrek::Value;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string solver_error_text(const std::exception_ptr& error, std::string_view call) {
  std::string kind = mavrek::error_kind(error);
  std::string message = mavrek::error_message(error);
  std::string report;
  // An error with a model line leads with it, as the status bar's syntax
  // read-out does: "Parser Error on line 3: ...".
  std::string lead = message;
  try {
    std::rethrow_exception(error);
  } catch (const mavrek::ScriptError& e) {
    report = e.traceback();  // the script's own, ending with its kind and message
  } catch (const mavrek::OPLLexerError& e) {
    if (e.lineno()) lead = "Lexer Error on line " + std::to_string(*e.lineno()) + ": " + message;
  } catch (const mavrek::OPLParserError& e) {
    if (e.lineno()) lead = "Parser Error on line " + std::to_string(*e.lineno()) + ": " + message;
  } catch (const mavrek::Exception& e) {
    if (e.lineno()) lead = kind + " on line " + std::to_string(*e.lineno()) + ": " + message;
  } catch (...) {}
  if (report.empty()) {
    report = "Traceback (most recent call last):\n  " + std::string(call) + "\n" + kind;
    if (!message.empty()) report += ": " + message;
  }
  if (report.back() != '\n') report += '\n';
  return lead + "\n\n" + report;
}

int run_solver_child(const std::function<Value()>& work, std::string_view call, int fd) {
  std::string frame;
  try {
    frame = encode_frame({"success", work()});
  } catch (...) {
    try {
      frame = encode_frame({"error", solver_error_text(std::current_exception(), call)});
    } catch (...) {
      return 1;
    }
  }
  return write_all(fd, frame) ? 0 : 1;
}

int solver_child_entry(std::span<char* const> args) {
  if (args.size() != 3 || ::fcntl(kSolverMessageFd, F_GETFD) < 0) {
    std::fputs("usage: --ostrel-child-role solver <model> <data> <solver>, with the message pipe at descriptor 3\n",
               stderr);
    return 2;
  }
  // The window's end, however it comes (killed, crashed), ends this child
  // as a stop would: SIGTERM, under which the solve ends the interpreter
  // and removes its folder. A window already gone by now is not waited for.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (const char* parent = std::getenv(kSolverParentVariable);
      parent && std::to_string(::getppid()) != std::string_view(parent)) {
    return 1;
  }
  // The interpreter that solve() starts must not keep the pipe open.
  ::fcntl(kSolverMessageFd, F_SETFD, FD_CLOEXEC);
  mavrek::runtime::use_large_heap_pages();  // this process solves once and ends
  std::string model = args[0], data = args[1], solver = args[2];
  std::string call = "solve(" + mavrek::py_str_repr(model) + ", " + mavrek::py_str_repr(data) +
                     ", solver=" + mavrek::py_str_repr(solver) + ")";
  return run_solver_child([&] { return mavrek::solve(model, data, solver); }, call);
}

void register_solver_child_role() { tk::register_child_role(kSolverRole, solver_child_entry); }

}  // namespace ostrel::studio
