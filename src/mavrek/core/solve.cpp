#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mavrek/core/opl_compiler.h"
#include "mavrek/runtime/interpreter_probe.h"
#include "mavrek/runtime/process.h"

namespace mavrek {
namespace {

namespace fs = std::filesystem;

// argv: script path, result path, the caller's pid. Runs the script in one
// namespace with results_container provided and writes {"results": ...} or
// {"error": ...} as JSON that keeps ints, floats, None, tuples and key order
// (tuples and maps with keys other than texts are tagged). The interpreter
// asks the kernel to end it when its caller dies, so a solve whose process
// is stopped leaves no solver running.
constexpr const char* kDriver = R"PY(
import json, numbers, os, sys, traceback
script_path, result_path, caller = sys.argv[1], sys.argv[2], int(sys.argv[3])
try:
    import ctypes, signal
    ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL), 0, 0, 0)  # PR_SET_PDEATHSIG
except Exception:
    pass
if os.getppid() != caller:
    os._exit(70)

def enc(v):
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, numbers.Integral):
        return int(v)
    if isinstance(v, numbers.Real):
        return float(v)
    if isinstance(v, tuple):
        return {'__tuple__': [enc(x) for x in v]}
    if isinstance(v, list):
        return [enc(x) for x in v]
    if isinstance(v, dict):
        if all(isinstance(k, str) for k in v) and not (
                len(v) == 1 and next(iter(v)) in ('__tuple__', '__map__')):
            return {k: enc(x) for k, x in v.items()}
        return {'__map__': [[enc(k), enc(x)] for k, x in v.items()]}
    if isinstance(v, (set, frozenset)):
        return [enc(x) for x in v]
    return repr(v)

outcome = {}
namespace = {'__name__': '__main__', 'results_container': {}}
# What exists now lives as long as the interpreter: keep it out of the
# collector's passes over the many objects a large model creates.
import gc
gc.freeze()
try:
    with open(script_path, encoding='utf-8') as f:
        code = compile(f.read(), '<solver script>', 'exec')  # the text is not kept
    exec(code, namespace)
    container = namespace.get('results_container')
    if isinstance(container, dict) and 'gurobi_output' in container:
        outcome['results'] = enc(container['gurobi_output'])
except Exception as e:
    outcome['error'] = {'kind': type(e).__name__, 'message': str(e),
                        'traceback': traceback.format_exc()}
sys.stdout.flush()
with open(result_path, 'w', encoding='utf-8') as f:
    json.dump(outcome, f)
)PY";

// Undoes the driver's tags.
Value decode(const Value& v) {
  if (v.is_list()) {
    std::vector<Value> items;
    for (const Value& item : v.items()) items.push_back(decode(item));
    return Value::list(std::move(items));
  }
  if (!v.is_map()) return v;
  if (v.size() == 1) {
    if (const Value* t = v.find("__tuple__")) {
      std::vector<Value> items;
      for (const Value& item : t->items()) items.push_back(decode(item));
      return Value::tuple(std::move(items));
    }
    if (const Value* m = v.find("__map__")) {
      Value out = Value::map();
      for (const Value& pair : m->items()) out.set_item(decode(pair[0]), decode(pair[1]));
      return out;
    }
  }
  Value out = Value::map();
  for (const auto& [key, value] : v.entries()) out.set_item(key, decode(value));
  return out;
}

// Unique files in tmp/ of the working directory, removed on scope exit.
struct TempFiles {
  fs::path script;
  fs::path result;
  TempFiles() {
    fs::create_directories("tmp");
    std::string pattern = "tmp/solve_XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
      throw FileError("OSError", "cannot create a temporary file in tmp/: " + std::string(std::strerror(errno)));
    ::close(fd);
    base = pattern;
    script = pattern + ".py";
    result = pattern + ".json";
  }
  ~TempFiles() {
    std::error_code ignored;
    fs::remove(base, ignored);
    fs::remove(script, ignored);
    fs::remove(result, ignored);
  }
  fs::path base;
};

std::string runtime_warnings(const std::string& stderr_text) {
  std::string out;
  std::istringstream in(stderr_text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("HiGHS runtime: ", 0) == 0) out += "\n" + line;
  }
  return out;
}

}  // namespace

ScriptError::ScriptError(std::string kind, std::string message, std::string traceback)
    : Exception(std::move(message)), kind_(std::move(kind)), traceback_(std::move(traceback)) {}
ScriptError::~ScriptError() = default;
const char* ScriptError::kind() const noexcept { return kind_.c_str(); }

SolveRun run_solver_script(const std::string& script, std::string_view solver) {
  SolveRun run;
  TempFiles files;
  {
    std::ofstream out(files.script, std::ios::binary);
    out << script;
    if (!out) throw FileError("OSError", "cannot write " + py_str_repr(files.script.string()));
  }
  // One interpreter start: the driver itself checks that the interpreter
  // can import what the solver needs.
  auto [interpreter, process] = runtime::run_with_interpreter(
      solver, kDriver, {files.script.string(), files.result.string(), std::to_string(::getpid())});
  run.interpreter = std::move(interpreter);
  run.script_stdout = std::move(process.stdout_text);
  run.script_stderr = std::move(process.stderr_text);

  std::ifstream in(files.result, std::ios::binary);
  if (!in) {
    std::string why = process.term_signal ? "was ended by signal " + std::to_string(process.term_signal)
                                          : "exited with status " + std::to_string(process.exit_code);
    std::string detail = run.script_stderr.empty() ? "" : ":\n" + run.script_stderr;
    throw RuntimeError("The solver's Python process " + why + " before it reported results" + detail);
  }
  std::stringstream text;
  text << in.rdbuf();
  Value outcome = from_json_text(text.str());
  if (const Value* error = outcome.find("error")) {
    throw ScriptError((*error)["kind"].as_str(), (*error)["message"].as_str(), (*error)["traceback"].as_str());
  }
  const Value* results = outcome.find("results");
  if (!results) throw RuntimeError("The solver script finished without storing results_container['gurobi_output'].");
  run.results = decode(*results);
  if (run.results.is_map()) {
    std::string message = solver == "scipy"
                              ? "Solved with SciPy's HiGHS (scipy.optimize.milp) through the HiGHS runtime, using " +
                                    run.interpreter + "."
                              : "Solved with Gurobi (gurobipy), using " + run.interpreter + ".";
    message += runtime_warnings(run.script_stderr);
    run.results.set_item("message", message);
  }
  return run;
}

SolveRun solve_run(const std::string& model_path, const std::string& data_path, std::string_view solver) {
  std::string model_code = read_utf8_file(model_path);
  std::optional<std::string> data_code;
  if (!data_path.empty()) data_code = read_utf8_file(data_path);
  CompiledModel compiled = OPLCompiler().compile_model(model_code, data_code, solver);
  return run_solver_script(compiled.generated_code, solver);
}

Value solve(const std::string& model_path, const std::string& data_path, std::string_view solver) {
  return solve_run(model_path, data_path, solver).results;
}

}  // namespace mavrek
