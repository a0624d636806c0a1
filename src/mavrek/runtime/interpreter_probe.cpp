#include "mavrek/runtime/interpreter_probe.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "mavrek/runtime/process.h"

namespace mavrek::runtime {
namespace {

constexpr const char* kDebianPython = "/usr/bin/python3";

struct SolverNeeds {
  const char* import_check;  // run with -c
  const char* what;          // what the interpreter lacks, for messages
};

SolverNeeds needs_of(std::string_view solver) {
  if (solver == "scipy") return {"from scipy.optimize import milp", "SciPy (with scipy.optimize.milp)"};
  if (solver == "gurobi") return {"import gurobipy", "gurobipy"};
  throw std::invalid_argument("unknown solver '" + std::string(solver) + "'; expected 'gurobi' or 'scipy'");
}

std::mutex cache_mutex;
std::map<std::pair<std::string, std::string>, std::string>& cache() {
  static std::map<std::pair<std::string, std::string>, std::string> answers;
  return answers;
}

bool can_import(const std::string& interpreter, const char* check) {
  try {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    auto result = run_process({interpreter, "-s", "-c", check}, options);
    return result.exit_code == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::vector<std::string> interpreter_candidates(std::string_view path_env) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string dir(path_env.substr(start, end - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/python3";
    if (::access(candidate.c_str(), X_OK) == 0) {
      result.push_back(candidate);
      break;
    }
    start = end + 1;
  }
  if (result.empty() || result.front() != kDebianPython) result.push_back(kDebianPython);
  return result;
}

std::string probe_interpreter(std::string_view solver, const std::vector<std::string>& candidates) {
  SolverNeeds needs = needs_of(solver);
  for (const auto& candidate : candidates) {
    if (can_import(candidate, needs.import_check)) return candidate;
  }
  std::string tried;
  for (const auto& candidate : candidates) tried += (tried.empty() ? "" : ", ") + candidate;
  if (solver == "gurobi") {
    throw InterpreterNotFound(
        "gurobipy is not installed: no Python 3 interpreter here can import it (tried " + tried +
        "). Install Gurobi's Python package (gurobipy) with its licence to solve with Gurobi, "
        "or choose Solver \u25b8 Scipy (HiGHS), which solves linear and integer models without it.");
  }
  throw InterpreterNotFound("No Python 3 interpreter with SciPy was found (tried " + tried +
                            "). The Scipy (HiGHS) solver needs " + needs.what +
                            ": install it with `apt-get install python3-scipy`.");
}

std::string find_interpreter(std::string_view solver) {
  needs_of(solver);  // rejects unknown names before anything is cached
  const char* path = std::getenv("PATH");
  std::string path_env = path ? path : "";
  auto key = std::make_pair(std::string(solver), path_env);
  {
    std::lock_guard lock(cache_mutex);
    auto it = cache().find(key);
    if (it != cache().end()) return it->second;
  }
  std::string found = probe_interpreter(solver, interpreter_candidates(path_env));
  std::lock_guard lock(cache_mutex);
  cache()[key] = found;
  return found;
}

void reset_interpreter_cache() {
  std::lock_guard lock(cache_mutex);
  cache().clear();
}

}  // namespace mavrek::runtime
