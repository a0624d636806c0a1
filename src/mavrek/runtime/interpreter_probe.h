#pragma once
// Finds a Python 3 interpreter that can run a solver's scripts: "scipy"
// needs scipy.optimize.milp (the HiGHS runtime), "gurobi" needs gurobipy.
//
// Candidates, in order: the `python3` first on PATH, then Debian's
// /usr/bin/python3. The first candidate that can import what the solver
// needs wins. The answer is remembered in this process and, across
// processes, in a small file in the per-user cache directory
// ($XDG_CACHE_HOME or ~/.cache, then ostrel/interpreters.json), keyed by
// the solver, PATH and the path, size and modification time of every
// candidate; a remembered answer is only ever one of the current candidates.
//
//     auto run = run_with_interpreter("scipy", "print('hello')", {});
//     // one interpreter start when the answer is remembered
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/errors.h"
#include "mavrek/runtime/process.h"

namespace mavrek::runtime {

// No candidate can import what the solver needs; the message says what is
// missing and what to do. Its kind is RuntimeError (shown "RuntimeError: ...").
class InterpreterNotFound : public mavrek::RuntimeError {
 public:
  using mavrek::RuntimeError::RuntimeError;
};

// A candidate could not be started (no descriptor, memory or process left),
// or its import check ran short of memory, descriptors or processes: the
// failure is the system's, not a missing solver, and the message gives
// the failure's own words ("Too many open files", "MemoryError"). No other
// candidate is tried after it. Its kind is RuntimeError.
class InterpreterNotStarted : public mavrek::RuntimeError {
 public:
  using mavrek::RuntimeError::RuntimeError;
};

// The interpreter for `solver` ("scipy" or "gurobi"): the remembered answer,
// or the first candidate whose import check passes (each check starts that
// candidate once), which is then remembered. Throws InterpreterNotFound,
// InterpreterNotStarted, or std::invalid_argument for another solver name.
std::string find_interpreter(std::string_view solver);

// A Python program run in the interpreter for `solver`, and which one ran it.
struct InterpreterRun {
  std::string interpreter;
  ProcessResult process;
};

// Runs `python_code` (as `python3 -s -P -B -c CODE ARGS...`: neither user
// site-packages nor the working directory on the import path) in the interpreter
// for `solver`, the run itself being the probe: the code is preceded by the
// solver's import check, which ends the interpreter with a distinct status
// when the import fails. The remembered interpreter runs it first; when it
// is gone or lacks the solver, the answer is forgotten and the candidates
// run it in turn until one passes the check, which is remembered. So a solve
// starts exactly one interpreter once the answer is remembered. The
// options' while_starting runs once, beside the first interpreter that
// starts (or, when none can, before InterpreterNotFound is thrown; its own
// exception goes on as it is). Throws
// InterpreterNotFound when no candidate can, InterpreterNotStarted when one
// cannot be started or runs short of resources in its check (while_starting
// runs first there too), std::invalid_argument for an unknown solver.
InterpreterRun run_with_interpreter(std::string_view solver, std::string_view python_code,
                                    const std::vector<std::string>& args, const ProcessOptions& options = {});

// The environment entries (set, or with std::nullopt removed, on top of
// the caller's environment) a solve runs its interpreter with:
//   - PYTHONUNBUFFERED removed: the script's output is collected whole and
//     read when the run ends, so it is written in blocks (unbuffered, a
//     large solution is two writes per printed line, and as many wake-ups
//     of the collecting process);
//   - memory from the C library's allocator (PYTHONMALLOC=malloc) with
//     transparent huge pages (GLIBC_TUNABLES glibc.malloc.hugetlb=1): a
//     large model touches hundreds of megabytes, and a page fault per
//     4 KiB costs more than building the model on some virtual machines
//     (a 90,000-variable model: about 40,000 faults, a tenth of that with
//     huge pages).
// An allocator the caller's environment chooses, and its own huge-page
// setting, stay as they are.
std::map<std::string, std::optional<std::string>> solver_interpreter_environment();

// Forgets every answer remembered in this process (the file stays).
void reset_interpreter_cache();

// The file that remembers answers across processes (it need not exist).
std::string interpreter_cache_file();

// The candidates for a given PATH value: the first executable `python3`
// in an absolute PATH entry (empty and relative entries are skipped), then
// /usr/bin/python3 (each once).
std::vector<std::string> interpreter_candidates(std::string_view path_env);

// Tries the candidates in order, without the cache; throws as find_interpreter.
std::string probe_interpreter(std::string_view solver, const std::vector<std::string>& candidates);

}  // namespace mavrek::runtime
