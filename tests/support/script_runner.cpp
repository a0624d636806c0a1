/*
 * Runs generated Python scripts in a throwaway folder through an interpreter found by the
 * runtime's probe. run_gurobi_script writes the script and runs the driver with the shim folder,
 * script path and result path as arguments, then reads back the JSON the driver left.
 * python_compiles runs only a compile check. Each call makes and removes its own TempDir, so calls
 * share no files.
 */
#include "script_runner.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "mavrek/runtime/interpreter_probe.h"
#include "mavrek/runtime/process.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

// argv: shim dir, script path, result path. Runs the script in one
// namespace and writes results_container['gurobi_output'] as JSON.
constexpr const char* kDriver = R"PY(
import json, math, sys
shim, script_path, result_path = sys.argv[1:4]
sys.path.insert(0, shim)

def plain(value):
    if isinstance(value, float) and not math.isfinite(value):
        return repr(value)
    if isinstance(value, dict):
        return {k if isinstance(k, str) else str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value

with open(script_path, encoding='utf-8') as f:
    source = f.read()
namespace = {'__name__': '__main__', 'results_container': {}}
try:
    exec(compile(source, '<generated script>', 'exec'), namespace)
finally:
    sys.stdout.flush()
    container = namespace.get('results_container', {})
    if isinstance(container, dict) and 'gurobi_output' in container:
        with open(result_path, 'w', encoding='utf-8') as f:
            json.dump(plain(container['gurobi_output']), f)
)PY";

// Compiles the script but never executes it. A SyntaxError, or any subclass of it, prints its type
// and message to stderr and exits with 1.
constexpr const char* kCompileCheck = R"PY(
import sys
with open(sys.argv[1], encoding='utf-8') as f:
    source = f.read()
try:
    compile(source, '<generated script>', 'exec')
except SyntaxError as e:
    print(f'{type(e).__name__}: {e}', file=sys.stderr)
    sys.exit(1)
)PY";

// Owns one folder for the length of a call. Removal ignores errors, so the destructor cannot throw
// while another exception is in flight.
struct TempDir {
  fs::path path;
  TempDir() : path(ostrel::testing::make_temp_dir("ostrel_script")) {}
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A failed open or write leaves the stream bad, which turns a silent loss into an exception.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Asks the probe on every call for an interpreter that has SciPy.
std::string python() { return mavrek::runtime::find_interpreter("scipy"); }

}  // namespace

// OSTREL_GUROBIPY_SHIM_DIR is a macro supplied at compile time.
std::string gurobipy_shim_dir() { return OSTREL_GUROBIPY_SHIM_DIR; }

// Throws nlohmann's parse error when results_json is not valid JSON.
nlohmann::ordered_json ScriptRun::results() const { return nlohmann::ordered_json::parse(results_json); }

mavrek::Value ScriptRun::results_value() const { return mavrek::from_json_text(results_json); }

ScriptRun run_gurobi_script(const std::string& script) {
  TempDir dir;
  fs::path script_path = dir.path / "script.py";
  fs::path result_path = dir.path / "results.json";
  write_file(script_path, script);
  // -s keeps the user's site-packages off the path and -B stops .pyc files being written. The
  // driver's finally block writes results even when the script raises, so a failed run can still
  // carry the results stored before the error.
  auto process = mavrek::runtime::run_process(
      {python(), "-s", "-B", "-c", kDriver, gurobipy_shim_dir(), script_path.string(), result_path.string()});
  ScriptRun run;
  run.exit_code = process.exit_code;
  run.stdout_text = std::move(process.stdout_text);
  run.stderr_text = std::move(process.stderr_text);
  // The driver writes this file only when results_container holds gurobi_output. Without it,
  // has_results stays false and results_json stays null.
  std::ifstream in(result_path, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    run.results_json = text.str();
    run.has_results = true;
  }
  return run;
}

bool python_compiles(const std::string& script, std::string* error) {
  TempDir dir;
  fs::path script_path = dir.path / "script.py";
  write_file(script_path, script);
  auto process = mavrek::runtime::run_process({python(), "-s", "-B", "-c", kCompileCheck, script_path.string()});
  // Any nonzero exit counts as not compiling, including a failure to read the file. In that case
  // stderr holds a traceback rather than a one-line SyntaxError message.
  if (process.exit_code == 0) return true;
  if (error) *error = process.stderr_text;
  return false;
}

}  // namespace ostrel::testing
