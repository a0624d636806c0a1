#include "mavrek/runtime/interpreter_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "mavrek/base/text_file.h"
#include "mavrek/base/value.h"
#include "mavrek/runtime/runtime_source.h"

namespace mavrek::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDebianPython = "/usr/bin/python3";
// How a run tells that its interpreter cannot import what the solver needs:
// this exit status together with this text on standard error.
constexpr int kLacksSolverStatus = 78;
constexpr const char* kLacksSolverMark = "ostrel: this interpreter cannot import what the solver needs";
// How it tells that the import failed for want of memory, descriptors or
// processes (the interpreter's words for the failure follow on the next
// line): the interpreter may well have the solver.
constexpr int kShortOfResourcesStatus = 71;
constexpr const char* kShortOfResourcesMark = "ostrel: this interpreter ran short of a system resource";
// Answers kept in the file (one per solver and PATH, newest first).
constexpr size_t kFileEntries = 16;

struct SolverNeeds {
  std::string_view import_check;  // Python statements at the top level
  const char* what;               // what the interpreter lacks, for messages
};

SolverNeeds needs_of(std::string_view solver) {
  // SciPy: only the parts of scipy.optimize that milp and linprog need
  // (python/scipy_import.py).
  if (solver == "scipy") return {scipy_import_source(), "SciPy (with scipy.optimize.milp)"};
  if (solver == "gurobi") return {"import gurobipy", "gurobipy"};
  throw std::invalid_argument("unknown solver '" + std::string(solver) + "'; expected 'gurobi' or 'scipy'");
}

InterpreterNotFound not_found(std::string_view solver, const std::vector<std::string>& candidates) {
  std::string tried;
  for (const auto& candidate : candidates) tried += (tried.empty() ? "" : ", ") + candidate;
  if (solver == "gurobi") {
    return InterpreterNotFound(
        "gurobipy is not installed: no Python 3 interpreter here can import it (tried " + tried +
        "). Install Gurobi's Python package (gurobipy) with its licence to solve with Gurobi, "
        "or choose Solver \u25b8 Scipy (HiGHS), which solves linear and integer models without it.");
  }
  return InterpreterNotFound("No Python 3 interpreter with SciPy was found (tried " + tried +
                             "). The Scipy (HiGHS) solver needs " + needs_of(solver).what +
                             ": install it with `apt-get install python3-scipy`.");
}

// `-s`: no user site-packages; `-P`: neither the working directory nor a
// script's directory goes on the import path, so a json.py or scipy.py
// lying where the user solves never runs. PYTHONPATH still counts (some
// reach their solver's package through it), which `-I` would drop.
std::vector<std::string> python_argv(const std::string& interpreter, std::string_view program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv{interpreter, "-s", "-P", "-B", "-c", std::string(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// An interpreter older than 3.11 refuses -P; it is passed over like one
// without the solver.
bool refuses_safe_path(const ProcessResult& result) {
  return result.exit_code == 2 && result.stderr_text.find("-P") != std::string::npos &&
         result.stderr_text.find("nknown option") != std::string::npos;
}

// `python_code` preceded by the solver's import check, which ends the
// interpreter with a status and a mark of its own when the import fails:
// one for a solver it lacks, another for an import that ran short of
// memory, descriptors or processes (python/import_failure.py tells them
// apart).
std::string checked_program(const SolverNeeds& needs, std::string_view python_code) {
  std::string program = "import sys\n" + std::string(import_failure_source()) + "try:\n";
  for (std::string_view rest = needs.import_check; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    program += "    " + std::string(rest.substr(0, end)) + "\n";
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return program + "except Exception as _failure:\n    _import_failed(_failure, '" + kLacksSolverMark + "', " +
         std::to_string(kLacksSolverStatus) + ", '" + kShortOfResourcesMark + "', " +
         std::to_string(kShortOfResourcesStatus) + ")\n" + std::string(python_code);
}

// A start that fails because the candidate is no program that runs here
// (missing, not executable, not a program): another candidate may be.
// Any other failure (no descriptor, memory or process left) is the
// system's, whichever candidate starts.
bool no_program_there(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ELIBBAD: return true;
    default: return false;
  }
}

bool marked(const ProcessResult& result, int status, const char* mark) {
  return result.exit_code == status && result.stderr_text.find(mark) != std::string::npos;
}

// A run of `program`, or nullopt when the interpreter is not there, lacks
// the solver or refuses -P: another candidate is tried. An interpreter
// that cannot be started or runs short of resources in its import check
// throws InterpreterNotStarted with the failure's own words.
std::optional<ProcessResult> run_if_capable(const std::string& interpreter, const std::string& program,
                                            const std::vector<std::string>& args, const ProcessOptions& options,
                                            const SolverNeeds& needs) {
  ProcessResult result;
  try {
    result = run_process(python_argv(interpreter, program, args), options);
  } catch (const std::system_error& e) {
    if (no_program_there(e.code().value())) return std::nullopt;
    throw InterpreterNotStarted("The Python interpreter " + interpreter +
                                " could not be started: " + e.code().message());
  }
  if (marked(result, kLacksSolverStatus, kLacksSolverMark)) return std::nullopt;
  if (marked(result, kShortOfResourcesStatus, kShortOfResourcesMark)) {
    std::string words = result.stderr_text.substr(result.stderr_text.find(kShortOfResourcesMark) +
                                                  std::string_view(kShortOfResourcesMark).size());
    const std::size_t first = words.find_first_not_of("\n");
    const std::size_t last = words.find_last_not_of("\n");
    words = first == std::string::npos ? "" : words.substr(first, last - first + 1);
    throw InterpreterNotStarted("The Python interpreter " + interpreter +
                                " ran short of memory or another system resource while it imported " + needs.what +
                                ": " + words);
  }
  if (refuses_safe_path(result)) return std::nullopt;
  return result;
}

bool can_import(const std::string& interpreter, const SolverNeeds& needs) {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  auto result = run_if_capable(interpreter, checked_program(needs, ""), {}, options, needs);
  return result && result->exit_code == 0;
}

// What a remembered answer is valid for: the solver, PATH, and each
// candidate's path, size and modification time (so a replaced or removed
// interpreter, or another python3 first on PATH, asks anew).
struct Key {
  std::string solver;
  std::string path_env;
  std::string candidates;
  bool operator<(const Key& other) const {
    return std::tie(solver, path_env, candidates) < std::tie(other.solver, other.path_env, other.candidates);
  }
};

std::string fingerprint(const std::vector<std::string>& candidates) {
  std::string out;
  for (const auto& candidate : candidates) {
    struct stat st {};
    out += candidate;
    if (::stat(candidate.c_str(), &st) == 0) {
      long long mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
      out += '\t' + std::to_string(st.st_size) + '\t' + std::to_string(mtime_ns);
    } else {
      out += "\t-";
    }
    out += '\n';
  }
  return out;
}

std::string path_env() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

// Remembered answers: in this process, and in the cache file for the next
// ones. The file is a help, never a need: a missing, unreadable or broken
// file is an empty one, and a failed write is ignored.
class Answers {
 public:
  std::optional<std::string> find(const Key& key, const std::vector<std::string>& candidates) {
    std::lock_guard lock(mutex_);
    auto it = memory_.find(key);
    if (it != memory_.end()) return it->second;
    for (const Value& entry : read_file()) {
      if (!matches(entry, key)) continue;
      const Value* interpreter = entry.find("interpreter");
      if (!interpreter || !interpreter->is_str()) continue;
      // Only ever one of today's candidates, whatever the file says.
      if (std::find(candidates.begin(), candidates.end(), interpreter->as_str()) == candidates.end()) continue;
      memory_[key] = interpreter->as_str();
      return interpreter->as_str();
    }
    return std::nullopt;
  }

  void remember(const Key& key, const std::string& interpreter) {
    std::lock_guard lock(mutex_);
    memory_[key] = interpreter;
    std::vector<Value> entries{Value::map({{"solver", key.solver},
                                           {"PATH", key.path_env},
                                           {"candidates", key.candidates},
                                           {"interpreter", interpreter}})};
    for (Value& entry : read_file()) {
      if (!same_search(entry, key) && entries.size() < kFileEntries) entries.push_back(std::move(entry));
    }
    write_file(std::move(entries));
  }

  void forget(const Key& key) {
    std::lock_guard lock(mutex_);
    memory_.erase(key);
    std::vector<Value> kept;
    for (Value& entry : read_file()) {
      if (!same_search(entry, key)) kept.push_back(std::move(entry));
    }
    write_file(std::move(kept));
  }

  void clear_memory() {
    std::lock_guard lock(mutex_);
    memory_.clear();
  }

 private:
  static bool field_is(const Value& entry, const char* name, const std::string& want) {
    const Value* field = entry.is_map() ? entry.find(name) : nullptr;
    return field && field->is_str() && field->as_str() == want;
  }
  static bool same_search(const Value& entry, const Key& key) {
    return field_is(entry, "solver", key.solver) && field_is(entry, "PATH", key.path_env);
  }
  static bool matches(const Value& entry, const Key& key) {
    return same_search(entry, key) && field_is(entry, "candidates", key.candidates);
  }

  static std::vector<Value> read_file() {
    std::vector<Value> entries;
    try {
      std::string file = interpreter_cache_file();
      if (file.empty() || !fs::exists(file)) return entries;
      Value doc = from_json_text(read_utf8_file(file));
      const Value* answers = doc.is_map() ? doc.find("answers") : nullptr;
      if (!answers || !answers->is_list()) return entries;
      for (const Value& entry : answers->items()) {
        if (entry.is_map()) entries.push_back(entry);
      }
    } catch (...) {
      entries.clear();
    }
    return entries;
  }

  static void write_file(std::vector<Value> entries) {
    try {
      std::string file = interpreter_cache_file();
      if (file.empty()) return;
      std::error_code ignored;
      fs::create_directories(fs::path(file).parent_path(), ignored);
      replace_file_atomically(file, json_dumps(Value::map({{"answers", Value::list(std::move(entries))}})) + "\n");
    } catch (...) {}
  }

  std::mutex mutex_;
  std::map<Key, std::string> memory_;
};

Answers& answers() {
  static Answers instance;
  return instance;
}

}  // namespace

std::string interpreter_cache_file() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  fs::path dir;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    dir = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = fs::path(home) / ".cache";
  } else {
    return "";
  }
  return (dir / "ostrel" / "interpreters.json").string();
}

std::vector<std::string> interpreter_candidates(std::string_view path_env) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string dir(path_env.substr(start, end - start));
    start = end + 1;
    // An empty or relative entry names the working directory (or one
    // below it): never a place to take an interpreter from.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + "/python3";
    if (::access(candidate.c_str(), X_OK) == 0) {
      result.push_back(candidate);
      break;
    }
  }
  if (result.empty() || result.front() != kDebianPython) result.push_back(kDebianPython);
  return result;
}

std::string probe_interpreter(std::string_view solver, const std::vector<std::string>& candidates) {
  SolverNeeds needs = needs_of(solver);
  for (const auto& candidate : candidates) {
    if (can_import(candidate, needs)) return candidate;
  }
  throw not_found(solver, candidates);
}

std::string find_interpreter(std::string_view solver) {
  needs_of(solver);  // rejects unknown names before anything is remembered
  std::string path = path_env();
  std::vector<std::string> candidates = interpreter_candidates(path);
  Key key{std::string(solver), path, fingerprint(candidates)};
  if (auto remembered = answers().find(key, candidates)) return *remembered;
  std::string found = probe_interpreter(solver, candidates);
  answers().remember(key, found);
  return found;
}

InterpreterRun run_with_interpreter(std::string_view solver, std::string_view python_code,
                                    const std::vector<std::string>& args, const ProcessOptions& options) {
  SolverNeeds needs = needs_of(solver);
  const std::string program = checked_program(needs, python_code);
  std::string path = path_env();
  std::vector<std::string> candidates = interpreter_candidates(path);
  Key key{std::string(solver), path, fingerprint(candidates)};

  // while_starting runs once, beside the first interpreter that starts; a
  // later candidate gets its input at once. When none starts it still runs
  // (its own failure counts before the missing interpreter, or one that
  // could not be started).
  // Its failure passes the checks for a failed start untouched.
  struct WhileStartingFailed {};
  ProcessOptions each = options;
  bool started = false;
  std::exception_ptr failure;
  if (options.while_starting) {
    each.while_starting = [&] {
      if (started) return;
      started = true;
      try {
        options.while_starting();
      } catch (...) {
        failure = std::current_exception();
        throw WhileStartingFailed{};
      }
    };
  }
  // An interpreter that cannot be started, or runs short of resources,
  // ends the search: the failure is the system's, not the candidate's.
  std::exception_ptr not_started;
  try {
    try {
      std::string failed;
      if (auto remembered = answers().find(key, candidates)) {
        if (auto result = run_if_capable(*remembered, program, args, each, needs)) {
          return {*remembered, std::move(*result)};
        }
        answers().forget(key);
        failed = *remembered;
      }
      for (const auto& candidate : candidates) {
        if (candidate == failed) continue;
        if (auto result = run_if_capable(candidate, program, args, each, needs)) {
          // A run killed (a stopped solve, the timeout) may have ended before
          // its import check: it tells nothing of the interpreter.
          if (result->term_signal == 0 && !result->timed_out) answers().remember(key, candidate);
          return {candidate, std::move(*result)};
        }
      }
    } catch (const InterpreterNotStarted&) {
      not_started = std::current_exception();
    }
    if (options.while_starting && !started) each.while_starting();
  } catch (const WhileStartingFailed&) {
    std::rethrow_exception(failure);
  }
  if (not_started) std::rethrow_exception(not_started);
  throw not_found(solver, candidates);
}

std::map<std::string, std::optional<std::string>> solver_interpreter_environment() {
  std::map<std::string, std::optional<std::string>> env;
  env["PYTHONUNBUFFERED"] = std::nullopt;
  if (std::getenv("PYTHONMALLOC") == nullptr) env["PYTHONMALLOC"] = "malloc";
  constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables == nullptr || *tunables == '\0') {
    env["GLIBC_TUNABLES"] = std::string(kHugePages);
  } else if (std::string_view(tunables).find("glibc.malloc.hugetlb") == std::string_view::npos) {
    env["GLIBC_TUNABLES"] = std::string(tunables) + ":" + std::string(kHugePages);
  }
  return env;
}

void reset_interpreter_cache() { answers().clear_memory(); }

}  // namespace mavrek::runtime
