#pragma once
// Finds a Python 3 interpreter that can run a solver's scripts: "scipy"
// needs scipy.optimize.milp (the HiGHS runtime), "gurobi" needs gurobipy.
//
// Candidates, in order: the `python3` first on PATH, then Debian's
// /usr/bin/python3. The first candidate that can import what the solver
// needs wins; the answer is remembered per solver and PATH.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/errors.h"

namespace mavrek::runtime {

// No candidate can import what the solver needs; the message says what is
// missing and what to do. Its kind is RuntimeError (shown "RuntimeError: ...").
class InterpreterNotFound : public mavrek::RuntimeError {
 public:
  using mavrek::RuntimeError::RuntimeError;
};

// The interpreter for `solver` ("scipy" or "gurobi"), remembered per
// solver and the current PATH. Throws InterpreterNotFound, or
// std::invalid_argument for another solver name.
std::string find_interpreter(std::string_view solver);

// Forgets every remembered answer (for tests that change PATH).
void reset_interpreter_cache();

// The candidates for a given PATH value: the first executable `python3`
// on it, then /usr/bin/python3 (each once).
std::vector<std::string> interpreter_candidates(std::string_view path_env);

// Tries the candidates in order, without the cache.
std::string probe_interpreter(std::string_view solver, const std::vector<std::string>& candidates);

}  // namespace mavrek::runtime
