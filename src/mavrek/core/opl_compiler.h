// The core's compiler and solve entry point.
//
//     mavrek::OPLCompiler compiler;
//     auto [ast, code, data] = compiler.compile_model(model_text, data_text, "scipy");
//     std::vector<mavrek::ModelWarning> skipped;   // parts read past, e.g. post-processing
//     auto compiled = compiler.compile_model(model_text, data_text, "scipy", skipped);
//     mavrek::Value results = mavrek::solve("m.mod", "m.dat", "scipy");
//
// Solver "gurobi" gives the generator's gurobipy script; "scipy" gives a
// script that needs only Python 3 and SciPy: the HiGHS runtime enters it as
// one module object bound to `gp` (and `GRB` from it), ahead of the
// generator's script, so no OPL name can meet the runtime's own names.
//
// Every failure is a mavrek::Exception with its kind kept (syntax errors of
// the front end, SemanticError, ValueError, NotImplementedError, KeyError,
// ...), since callers show "Kind: message".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/errors.h"
#include "mavrek/base/text_file.h"
#include "mavrek/base/value.h"
#include "mavrek/frontend/opl_frontend.h"

namespace mavrek {

// The three values of compile_model, in order (structured bindings work).
struct CompiledModel {
  Value ast;                   // the model's syntax tree from the front end
  std::string generated_code;  // the script text
  Value data_dict;             // the data map as parsed (empty without data)
};

class OPLCompiler {
 public:
  OPLCompiler() = default;
  // `data_code`: none when there is no data. `solver`: "gurobi" or "scipy"
  // (another name raises ValueError).
  CompiledModel compile_model(std::string_view model_code, const std::optional<std::string>& data_code,
                              std::string_view solver = "gurobi") const;
  // As above; a warning is appended to `warnings` for each part of the model
  // the front end skipped because it does not change the problem
  // (post-processing execute blocks and declarations, a main block that
  // only solves once).
  CompiledModel compile_model(std::string_view model_code, const std::optional<std::string>& data_code,
                              std::string_view solver, std::vector<ModelWarning>& warnings) const;
  // As above, for a model about to be solved: a model whose external items
  // the data does not give is refused first (refuse_missing_data), before
  // any script is written. The script of a model with all its data is the
  // one compile_model writes.
  CompiledModel compile_to_solve(std::string_view model_code, const std::optional<std::string>& data_code,
                                 std::string_view solver, std::vector<ModelWarning>& warnings) const;

 private:
  CompiledModel compile(std::string_view model_code, const std::optional<std::string>& data_code,
                        std::string_view solver, std::vector<ModelWarning>& warnings, bool refuse_missing) const;
};

// The items the model declares external (`= ...`: parameters, sets, sets
// of tuples, tuple arrays) that `data_dict` does not give, each once, in
// model order, with the line of its declaration.
struct MissingItem {
  std::string name;
  std::optional<std::int64_t> line;
};
std::vector<MissingItem> missing_data_items(const Value& ast, const Value& data_dict);
// SemanticError "Data missing for: Es (line 2), S (line 3)" (the line of
// the first one as the error's line) when missing_data_items finds any.
void refuse_missing_data(const Value& ast, const Value& data_dict);

// The gurobipy script turned into one that runs on the HiGHS runtime: the
// runtime's embedded source executed into a fresh module object at the top,
// bound to `gp` and `GRB` in place of the two gurobipy import lines. The
// last line stays the script's own last line.
std::string bind_script_to_highs_runtime(std::string_view gurobi_script);

// Reads the model and data files (UTF-8), compiles them for `solver`, runs
// the script in a Python 3 interpreter that can run it (see
// mavrek/runtime/interpreter_probe.h) and returns the SolveResults map the
// script stored in results_container['gurobi_output'] ("status"; for an
// optimal result "objective_value", "solution" and "stats"), plus "message"
// saying which runtime solved it and any warning the runtime gave.
// `data_path` may be empty (no data); model and data must be regular files
// of at most 256 MB. Temporary files go to a private folder (0700) inside
// tmp/ of the working directory (tmp/ is made 0700 when missing and refused
// when another user owns it), owner-only, and are removed on every way out;
// SIGINT, SIGTERM and SIGHUP during the run end the interpreter, remove the
// files and then take their course. The interpreter stays in the caller's
// process group.
Value solve(const std::string& model_path, const std::string& data_path, std::string_view solver = "gurobi");

// What solve() also has: the script's own prints and its standard error.
struct SolveRun {
  Value results;
  std::string script_stdout;
  std::string script_stderr;
  std::string interpreter;
};
SolveRun solve_run(const std::string& model_path, const std::string& data_path, std::string_view solver);

// What solve_run() does once the files are read: compiles the model for
// the solve (compile_to_solve, its warnings handed to `on_warnings` first)
// while the interpreter starts, and runs the script. A read of a
// parameter's item whose index its declared range or set holds, but for
// which the data gives no value, ends in SemanticError "The data gives no
// value for 'd'[0]" with the lines of the item's declaration and data.
SolveRun solve_model_text(std::string_view model_code, const std::optional<std::string>& data_code,
                          std::string_view solver,
                          const std::function<void(const std::vector<ModelWarning>&)>& on_warnings = {});

// Makes tmp/ in the working directory (0700) when it is missing, and checks
// that an existing one is a directory of this user that no other user can
// write (group or others only with the sticky bit); throws FileError
// (NotADirectoryError, PermissionError naming the folder and the fix)
// otherwise. A solve keeps its private folder there.
void ensure_private_tmp();

// Runs a compiled script for `solver` as solve() does (one namespace,
// results_container provided) and returns its results with "message".
// Errors raised by the script become ScriptError with the script's kind.
SolveRun run_solver_script(const std::string& script, std::string_view solver);
// The same, with the script made by `make_script` while the interpreter
// starts and imports the solver (compiling a large model overlaps that
// import). An exception of make_script goes on as it is, before any other
// failure of the run.
SolveRun run_solver_script(const std::function<std::string()>& make_script, std::string_view solver);

// An error raised inside the solver script, kept with its Python kind name
// (e.g. "NonlinearTermError", "GurobiError") and its traceback.
class ScriptError : public Exception {
 public:
  ScriptError(std::string kind, std::string message, std::string traceback);
  ~ScriptError() override;
  const char* kind() const noexcept override;
  const std::string& traceback() const noexcept { return traceback_; }
  // For a read of a data item at an index it does not hold: the item's
  // name and the index (a list of its parts); none otherwise.
  Value missing_item;
  Value missing_index;

 private:
  std::string kind_;
  std::string traceback_;
};

}  // namespace mavrek
