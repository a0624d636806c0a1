#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>

#include "mavrek/base/value_codec.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/runtime/interpreter_probe.h"
#include "mavrek/runtime/process.h"
#include "mavrek/runtime/runtime_source.h"
#include "milp_emitter/data_validation.h"

namespace mavrek {
namespace {

namespace fs = std::filesystem;

// What a failure to make the temporary files says: the working directory
// and the reason.
FileError working_directory_error(int err, const fs::path& what) {
  std::error_code ec;
  const fs::path full = fs::absolute(what, ec);
  FileError cause = file_error_from_errno(err, ec ? what : full);
  return FileError(cause.kind(), "cannot keep temporary files in the working directory: " + cause.message());
}

}  // namespace

// tmp/ of the working directory: made 0700 when missing; an existing one
// must be a directory of this user that no other user can change. Another
// user who can write it (group or others, without the sticky bit) could
// rename a solve's folder away and put their own in its place, so the
// solve would run their script and report their result.
void ensure_private_tmp() {
  if (::mkdir("tmp", 0700) != 0 && errno != EEXIST) throw working_directory_error(errno, "tmp");
  struct stat link {
  }, dir{};
  if (::lstat("tmp", &link) != 0 || ::stat("tmp", &dir) != 0) throw working_directory_error(errno, "tmp");
  std::error_code ec;
  const std::string where = py_str_repr(fs::absolute("tmp", ec).string());
  if (!S_ISDIR(dir.st_mode)) {
    throw FileError("NotADirectoryError",
                    "cannot keep temporary files in the working directory: " + where + " is not a directory");
  }
  if (link.st_uid != ::geteuid() || dir.st_uid != ::geteuid()) {
    throw FileError("PermissionError", "cannot keep temporary files in the working directory: " + where +
                                           " belongs to another user (uid " + std::to_string(dir.st_uid) +
                                           "). Remove it, or solve from a directory of your own.");
  }
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dir.st_mode & S_ISVTX) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(dir.st_mode & 07777));
    throw FileError("PermissionError", "cannot keep temporary files in the working directory: " + where +
                                           " can be written by other users (mode " + mode +
                                           "). Make it private with `chmod 700 tmp`, or remove it.");
  }
}

namespace {

// A private directory (0700) per solve inside tmp/, removed with all it
// holds on scope exit. Its name is chosen first (the interpreter starts
// with its paths while the model still compiles) and it is made by
// create(), once there is a script to put in it; its files are created
// there by this process and the interpreter only, each exclusively and
// owner-only.
struct SolveDirectory {
  fs::path dir;
  bool made = false;
  SolveDirectory() : dir(fs::path("tmp") / ("solve_" + random_name())) {}
  void create() {
    ensure_private_tmp();
    // Nobody else can write tmp/ (or, with the sticky bit, move or remove
    // what this user has there): the folder stays this solve's own.
    if (::mkdir(dir.c_str(), 0700) != 0) throw working_directory_error(errno, "tmp");
    made = true;
  }
  ~SolveDirectory() {
    std::error_code ignored;
    if (made) fs::remove_all(dir, ignored);
  }
  SolveDirectory(const SolveDirectory&) = delete;
  SolveDirectory& operator=(const SolveDirectory&) = delete;
  fs::path script() const { return dir / "script.py"; }
  fs::path result() const { return dir / "result.json"; }

 private:
  static std::string random_name() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name;
    for (int k = 0; k < 12; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
  }
};

// While a solve runs, SIGINT, SIGTERM and SIGHUP end the interpreter and let
// the solve remove its files; the signal is then raised again under the
// handler the process had, so the process ends (or goes on) as it would
// have. A signal the process ignores stays ignored. Nested or concurrent
// solves share one installation.
volatile std::sig_atomic_t g_stop_signal = 0;
extern "C" void note_stop_signal(int sig) { g_stop_signal = sig; }

class StopSignals {
 public:
  StopSignals() {
    std::lock_guard lock(mutex());
    if (users()++ > 0) return;
    g_stop_signal = 0;
    struct sigaction note {};
    note.sa_handler = note_stop_signal;
    sigemptyset(&note.sa_mask);
    for (std::size_t i = 0; i < kCount; ++i) {
      installed()[i] = false;
      if (::sigaction(kSignals[i], nullptr, &saved()[i]) != 0 || saved()[i].sa_handler == SIG_IGN) continue;
      installed()[i] = ::sigaction(kSignals[i], &note, nullptr) == 0;
    }
  }
  ~StopSignals() { release(); }
  // Puts back the handlers the process had (once; the last user does it).
  void release() {
    if (released_) return;
    released_ = true;
    std::lock_guard lock(mutex());
    if (--users() > 0) return;
    for (std::size_t i = 0; i < kCount; ++i) {
      if (installed()[i]) ::sigaction(kSignals[i], &saved()[i], nullptr);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  bool released_ = false;
  static constexpr std::size_t kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& users() {
    static int n = 0;
    return n;
  }
  static struct sigaction* saved() {
    static struct sigaction s[kCount];
    return s;
  }
  static bool* installed() {
    static bool b[kCount];
    return b;
  }
};

std::string runtime_warnings(const std::string& stderr_text) {
  std::string out;
  std::istringstream in(stderr_text);
  for (std::string line; std::getline(in, line);) {
    // The runtime's own warnings and the generated script's model warnings.
    if (line.rfind("HiGHS runtime: ", 0) == 0 || line.rfind("Model warning: ", 0) == 0) out += "\n" + line;
  }
  return out;
}

}  // namespace

ScriptError::ScriptError(std::string kind, std::string message, std::string traceback)
    : Exception(std::move(message)), kind_(std::move(kind)), traceback_(std::move(traceback)) {}
ScriptError::~ScriptError() = default;
const char* ScriptError::kind() const noexcept { return kind_.c_str(); }

namespace {

SolveRun run_in(const SolveDirectory& files, const std::function<void()>& prepare, std::string_view solver) {
  SolveRun run;
  // One interpreter start: the driver itself checks that the interpreter
  // can import what the solver needs, and waits while `prepare` writes
  // the script.
  runtime::ProcessOptions options;
  options.stop_requested = &g_stop_signal;
  options.env = runtime::solver_interpreter_environment();
  options.while_starting = prepare;
  auto [interpreter, process] = runtime::run_with_interpreter(
      solver, runtime::driver_source(), {files.script().string(), files.result().string(), std::to_string(::getpid())},
      options);
  run.interpreter = std::move(interpreter);
  run.script_stdout = std::move(process.stdout_text);
  run.script_stderr = std::move(process.stderr_text);
  if (g_stop_signal) return run;

  std::error_code ec;
  // The result is read after a clean exit only: an interpreter that failed
  // or was ended may have left a cut file (a write refused by a file-size
  // limit or a full disk), and its own error says what went wrong. Only
  // the file the driver created itself counts: a link or a directory at
  // its path means the driver could not write it.
  const bool clean_exit = process.term_signal == 0 && process.exit_code == 0;
  if (!clean_exit || !fs::is_regular_file(fs::symlink_status(files.result(), ec))) {
    std::string why = process.term_signal ? "was ended by signal " + std::to_string(process.term_signal)
                                          : "exited with status " + std::to_string(process.exit_code);
    std::string detail = run.script_stderr.empty() ? "" : ":\n" + run.script_stderr;
    throw RuntimeError("The solver's Python process " + why + " before it reported results" + detail);
  }
  // The driver writes its outcome in the value codec (runtime/python/driver.py).
  Value outcome = decode_value(read_utf8_file(files.result().string()));
  if (const Value* error = outcome.find("error")) {
    ScriptError failure((*error)["kind"].as_str(), (*error)["message"].as_str(), (*error)["traceback"].as_str());
    failure.missing_item = error->get("item");
    failure.missing_index = error->get("index");
    throw failure;
  }
  const Value* results = outcome.find("results");
  if (!results) throw RuntimeError("The solver script finished without storing results_container['gurobi_output'].");
  run.results = *results;
  if (run.results.is_map()) {
    const std::string engine =
        solver == "scipy" ? "SciPy's HiGHS (scipy.optimize.milp) through the HiGHS runtime, using " + run.interpreter
                          : "Gurobi (gurobipy), using " + run.interpreter;
    // The message names the outcome: only an optimum reads as solved.
    const Value* status = run.results.find("status");
    const std::string outcome = status && status->is_str() ? status->as_str() : "OPTIMAL";
    std::string message;
    if (outcome == "OPTIMAL") {
      message = "Solved with " + engine + ".";
    } else if (outcome == "INFEASIBLE") {
      message = "No solution: the model is infeasible (" + engine + ").";
    } else if (outcome == "UNBOUNDED") {
      message = "No solution: the model is unbounded (" + engine + ").";
    } else if (outcome == "INF_OR_UNBD") {
      message = "No solution: the model is infeasible or unbounded (" + engine + ").";
    } else if (outcome == "SUBOPTIMAL") {
      message = "A solution that holds every constraint, not confirmed optimal (" + engine + ").";
    } else if (outcome == "OPTIMIZATION_STATUS_12") {
      message = "No solution: the solver's answer could not be trusted (" + engine + ").";
    } else {
      message = "No optimal solution: the solve ended with " + outcome + " (" + engine + ").";
    }
    message += runtime_warnings(run.script_stderr);
    run.results.set_item("message", message);
  }
  return run;
}

}  // namespace

SolveRun run_solver_script(const std::string& script, std::string_view solver) {
  return run_solver_script([&script] { return script; }, solver);
}

SolveRun run_solver_script(const std::function<std::string()>& make_script, std::string_view solver) {
  // Until the script is made no file exists, and a stop signal takes its
  // course at once; from then on it ends the interpreter and the files
  // are removed first.
  std::optional<StopSignals> signals;
  std::optional<SolveRun> run;
  std::exception_ptr failure;
  try {
    SolveDirectory files;
    run = run_in(
        files,
        [&] {
          std::string script = make_script();  // a model's own error comes first
          signals.emplace();
          files.create();
          write_text_file(files.script(), script, WriteMode::CreatePrivate);
          // What the compile freed goes back to the system while the
          // interpreter, which needs it more, runs.
          script = std::string();
          runtime::give_back_free_memory();
        },
        solver);
  } catch (...) {
    failure = std::current_exception();
  }
  // The files are gone by now; a stop signal goes on to its own handler.
  if (const int sig = signals ? static_cast<int>(g_stop_signal) : 0) {
    signals->release();
    g_stop_signal = 0;
    ::raise(sig);
    throw RuntimeError("The solve was stopped by signal " + std::to_string(sig) + ".");
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*run);
}

SolveRun solve_model_text(std::string_view model_code, const std::optional<std::string>& data_code,
                          std::string_view solver,
                          const std::function<void(const std::vector<ModelWarning>&)>& on_warnings) {
  try {
    return run_solver_script(
        [&] {
          std::vector<ModelWarning> warnings;
          CompiledModel compiled = OPLCompiler().compile_to_solve(model_code, data_code, solver, warnings);
          if (on_warnings) on_warnings(warnings);
          return std::move(compiled.generated_code);
        },
        solver);
  } catch (const ScriptError& e) {
    if (!e.missing_item.is_str()) throw;
    // Whether the declaration holds the index the script read is the
    // model's and the data's to say: read them again (on this way out
    // only, so a solve keeps no copy of them while the script runs).
    Value data_lines = Value::map();
    std::vector<ModelWarning> ignored;
    const Value ast = OPLParser().parse(model_code, ignored);
    const Value data = data_code ? OPLDataParser().parse(std::string_view(*data_code), data_lines) : Value::map();
    if (auto unset = milp_emitter::unset_item_error(ast, data, data_lines, e.missing_item.as_str(), e.missing_index)) {
      throw *unset;
    }
    throw;
  }
}

SolveRun solve_run(const std::string& model_path, const std::string& data_path, std::string_view solver) {
  std::string model_code = read_utf8_file(model_path);
  std::optional<std::string> data_code;
  if (!data_path.empty()) data_code = read_utf8_file(data_path);
  return solve_model_text(model_code, data_code, solver);
}

Value solve(const std::string& model_path, const std::string& data_path, std::string_view solver) {
  return solve_run(model_path, data_path, solver).results;
}

}  // namespace mavrek
