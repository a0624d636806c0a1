#include "ostrel_studio/solve/solver_entry.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "mavrek/base/error_kind.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/frontend/opl_frontend.h"
#include "mavrek/frontend/syntax_error.h"
#include "mavrek/runtime/process.h"
#include "ostrel_studio/files/editor_file_record.h"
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

// The file whose line an error of the solve names: the model's, except for
// a syntax error when the model the child solved reads cleanly, which can
// only have come from the data. The bytes judged are those solved: the file
// is not read again, as it may have changed since.
std::string file_of_error_line(const std::exception_ptr& error, const std::string& model, const std::string& data,
                               const SolvedFiles* solved) {
  try {
    std::rethrow_exception(error);
  } catch (const mavrek::OPLSyntaxError&) {
    if (!solved) return model;  // the files were not read: the error is of the read
    try {
      mavrek::OPLParser().parse(solved->model);
    } catch (...) {
      return model;
    }
    return data;
  } catch (...) {}
  return model;
}

}  // namespace

std::string solver_error_text(const std::exception_ptr& error, std::string_view call, std::string_view line_file) {
  std::string kind = mavrek::error_kind(error);
  std::string message = mavrek::error_message(error);
  std::string report;
  std::optional<std::int64_t> lineno;
  try {
    std::rethrow_exception(error);
  } catch (const mavrek::ScriptError& e) {
    report = e.traceback();  // the script's own, ending with its kind and message
  } catch (const mavrek::Exception& e) {
    lineno = e.lineno();
  } catch (...) {}
  if (report.empty()) {
    report = "Traceback (most recent call last):\n  " + std::string(call) + "\n";
    // The line the error names, in the file it is in, as a frame of the chain.
    if (lineno && !line_file.empty())
      report += "  File \"" + std::string(line_file) + "\", line " + std::to_string(*lineno) + "\n";
    report += kind;
    if (!message.empty()) report += ": " + message;
  }
  if (report.back() != '\n') report += '\n';
  return message + "\n\n" + report;
}

int run_solver_child(const std::function<Value()>& work, std::string_view call, int fd,
                     const std::function<std::string(const std::exception_ptr&)>& line_file,
                     const std::function<std::optional<SolvedBytes>()>& solved) {
  std::string frame;
  // Asked once `work` has run: it is what read the files.
  auto solved_now = [&solved] { return solved ? solved() : std::nullopt; };
  try {
    Value results = work();
    frame = encode_frame({"success", std::move(results), solved_now()});
  } catch (...) {
    try {
      const std::exception_ptr error = std::current_exception();
      frame = encode_frame(
          {"error", solver_error_text(error, call, line_file ? line_file(error) : std::string()), solved_now()});
    } catch (...) {
      return 1;
    }
  }
  return write_all(fd, frame) ? 0 : 1;
}

SolvedFiles read_solved_files(const std::string& model, const std::string& data) {
  SolvedFiles files;
  files.model = mavrek::read_utf8_file(model);
  if (!data.empty()) files.data = mavrek::read_utf8_file(data);
  files.bytes = SolvedBytes{text_hash(files.model), text_hash(files.data ? *files.data : std::string())};
  return files;
}

int solve_files_in_child(std::span<char* const> args, const std::function<Value(const SolvedFiles&)>& work,
                         std::string_view call, int fd) {
  const std::string model = args.size() > 0 ? args[0] : "", data = args.size() > 1 ? args[1] : "";
  std::optional<SolvedFiles> files;
  return run_solver_child(
      [&] {
        files = read_solved_files(model, data);
        return work(*files);
      },
      call, fd,
      [&](const std::exception_ptr& error) {
        return file_of_error_line(error, model, data, files ? &*files : nullptr);
      },
      [&]() -> std::optional<SolvedBytes> {
        if (!files) return std::nullopt;
        return files->bytes;
      });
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
  const std::string model = args[0], data = args[1], solver = args[2];
  const std::string call = "solve(" + mavrek::py_str_repr(model) + ", " + mavrek::py_str_repr(data) +
                           ", solver=" + mavrek::py_str_repr(solver) + ")";
  // Each file is read once and those bytes are solved: a file another
  // program changes meanwhile cannot mix into the run, and the window
  // learns from the bytes' hashes whether they are the text it showed.
  return solve_files_in_child(
      args, [&](const SolvedFiles& files) { return mavrek::solve_model_text(files.model, files.data, solver).results; },
      call);
}

void register_solver_child_role() { tk::register_child_role(kSolverRole, solver_child_entry); }

}  // namespace ostrel::studio
