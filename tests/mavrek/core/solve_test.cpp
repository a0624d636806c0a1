// solve() and the script runner behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../runtime/python_on_path.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/runtime/interpreter_probe.h"
#include "mavrek/runtime/process.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// Writes the model and data text to solve_test_files/<name>.mod and .dat under the working
// directory, so solve() gets real paths. create_directories does not fail when the folder already
// exists. A second ModelFiles with the same name overwrites the earlier files.
struct ModelFiles {
  fs::path dir;
  fs::path mod;
  fs::path dat;
  ModelFiles(const std::string& name, const std::string& model, const std::string& data) {
    dir = fs::current_path() / "solve_test_files";
    fs::create_directories(dir);
    mod = dir / (name + ".mod");
    dat = dir / (name + ".dat");
    // Each std::ofstream is a temporary that closes at the end of its statement, so both files are
    // flushed before anything reads them. An empty string still creates the file, which is how
    // rows model data that is missing rather than a file that is absent.
    std::ofstream(mod) << model;
    std::ofstream(dat) << data;
  }
};

// The optimum is x = 3, y = 1: c3 caps x at 3, and c1 then leaves y <= 1, where c2 holds exactly
// (3 + 3 = 6). The objective is 3*3 + 2*1 = 11, which the optimal row and the process tests check.
const char* kLp =
    "dvar float+ x;\n"
    "dvar float+ y;\n"
    "maximize 3 * x + 2 * y;\n"
    "subject to {\n"
    "  c1: x + y <= 4;\n"
    "  c2: x + 3 * y <= 6;\n"
    "  c3: x <= 3;\n"
    "}\n";

// Each row is solved with the "scipy" backend and an empty data file. The checks differ for
// optimal and non-optimal outcomes.
TEST(Solve, OptimalInfeasibleAndUnboundedWithHighs) {
  struct Row {
    const char* name;
    const char* model;
    const char* status;
    const char* message;  // how the message starts: only an optimum reads as solved
  } rows[] = {
      {"optimal", kLp, "OPTIMAL", "Solved with SciPy's HiGHS"},
      {"infeasible", "dvar float+ x;\nminimize x;\nsubject to {\n  x >= 5;\n  x <= 3;\n}\n", "INFEASIBLE",
       "No solution: the model is infeasible (SciPy's HiGHS"},
      {"unbounded", "dvar float+ x;\nmaximize x;\nsubject to {\n  x >= 1;\n}\n", "UNBOUNDED",
       "No solution: the model is unbounded (SciPy's HiGHS"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row name becomes the file name, so the three rows write separate files.
    ModelFiles files(row.name, row.model, "");
    mavrek::Value r = mavrek::solve(files.mod.string(), files.dat.string(), "scipy");
    EXPECT_EQ(r["status"].as_str(), row.status);
    EXPECT_THAT(r["message"].as_str(), ::testing::StartsWith(row.message));
    // Only an optimum carries an objective and a solution. The MIPGap stat reads as None for this
    // continuous model.
    if (std::string(row.status) == "OPTIMAL") {
      EXPECT_DOUBLE_EQ(r["objective_value"].as_float(), 11.0);
      EXPECT_EQ(r["solution"].repr(), "{'x': 3.0, 'y': 1.0}");
      EXPECT_EQ(r["stats"]["MIPGap"].repr(), "None");
    } else {
      // Infeasible and unbounded results must leave out the "solution" key, not hold it empty.
      EXPECT_FALSE(r.contains("solution"));
    }
  }
}

// Data given empty, data missing, and a read the data gives no value for:
// the solve entry solves with empty sums or refuses in words that name the
// item and its lines, before any script runs and never with a Python error.
// What Export writes (compile_model) for a model missing data is not refused.
TEST(Solve, EmptyMissingAndUnsetDataSolveOrSayWhichItem) {
  // With Es empty, both sums are 0, so the model reduces to maximizing y with y <= 3, which gives
  // the expected 3.0.
  const std::string kEdges =
      "tuple E { int a; int b; }\n{E} Es = ...;\ndvar float+ x[Es];\ndvar float+ y;\n"
      "maximize y - sum(e in Es) x[e];\nsubject to { y <= 3 + sum(e in Es) x[e]; }\n";
  // x stays below 5 and below every member of S. With S = {4, 7} the optimum is min(5, 4, 7) = 4.
  const std::string kBelowEach =
      "{int} S = ...;\ndvar float x;\nmaximize x;\nsubject to { x <= 5; forall(i in S) x <= i; }\n";
  // d is keyed over 0..2. An empty map #[]# leaves d[0] without a value, and the first read names
  // that item.
  const std::string kKeyed =
      "range T = 0..2;\nint d[T] = ...;\ndvar float x;\nmaximize x;\nsubject to { forall(t in T) x <= d[t]; }\n";
  struct Row {
    const char* name;
    std::string model, data;
    std::optional<double> objective;  // else the error
    const char* kind;
    const char* message;
    bool refused_at_compile;  // also by compile_model (the script a solve would run)
  } rows[] = {
      {"empty tuple set", kEdges, "Es = {};\n", 3.0, "", "", false},
      {"empty tuple set written in the model",
       "tuple E { int a; int b; }\n{E} Es = {};\ndvar float+ x[Es];\ndvar float+ y;\n"
       "maximize y - sum(e in Es) x[e];\nsubject to { y <= 3 + sum(e in Es) x[e]; }\n",
       "", 3.0, "", "", false},
      {"tuple set missing", kEdges, "", std::nullopt, "SemanticError", "Data missing for: Es (line 2)", false},
      {"tuple array missing",
       "tuple Item { int w; int v; }\n{int} I = ...;\nItem items[I] = ...;\ndvar float+ x[I];\n"
       "maximize sum(i in I) x[i];\nsubject to { forall(i in I) x[i] <= items[i].v; }\n",
       "I = {1, 2};\n", std::nullopt, "SemanticError", "Data missing for: items (line 3)", false},
      {"int set missing", kBelowEach, "", std::nullopt, "SemanticError", "Data missing for: S (line 1)", false},
      {"int set given", kBelowEach, "S = {4, 7};\n", 4.0, "", "", false},
      {"keyed map without the key", kKeyed, "d = #[]#;\n", std::nullopt, "SemanticError",
       "The data gives no value for 'd'[0] (declared on line 2 of the model, data on line 1 of the data).", false},
      {"key outside the range",
       "range T = 0..2;\nint d[T] = ...;\ndvar float x;\nmaximize x;\n"
       "subject to { forall(t in 0..3) x <= d[t]; }\n",
       "d = #[0: 1, 1: 2, 2: 3]#;\n", std::nullopt, "KeyError",
       "'d' has no item at index 3: the index is outside the range or set 'd' is declared over.", false},
      {"key below the range",
       "range T = 0..2;\nint d[T] = ...;\ndvar float x;\nmaximize x;\n"
       "subject to { forall(t in -1..2) x <= d[t]; }\n",
       "d = #[0: 1, 1: 2, 2: 3]#;\n", std::nullopt, "KeyError",
       "'d' has no item at index -1: the index is outside the range or set 'd' is declared over.", false},
      {"key outside the set",
       "{int} S = ...;\nint d[S] = ...;\ndvar float x;\nmaximize x;\n"
       "subject to { forall(s in S) x <= d[s + 1]; }\n",
       "S = {1, 2};\nd = [1, 2];\n", std::nullopt, "KeyError",
       "'d' has no item at index 3: the index is outside the range or set 'd' is declared over.", false},
      {"range past 64-bit integers",
       "int n = ...;\nrange R = -n..n;\nint d[R] = ...;\ndvar float x;\nmaximize x;\n"
       "subject to { x <= 5; }\n",
       "n = 9223372036854775807;\nd = [];\n", std::nullopt, "SemanticError",
       "The range 'R' (line 2 of the model) that 'd' is declared over goes beyond 64-bit integers (a bound, or the "
       "number of its integers, is too large); check the data its bounds read (declared on line 3 of the model, "
       "data on line 2 of the data).",
       true},
  };
  // All rows share the name "data_edges", so each row overwrites the previous row's files before
  // solving.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ModelFiles files("data_edges", row.model, row.data);
    // A row either solves, and must then have an objective, or throws a mavrek::Exception whose
    // kind and full message must match the row exactly.
    try {
      mavrek::Value r = mavrek::solve(files.mod.string(), files.dat.string(), "scipy");
      if (!row.objective) {
        // Reaching here means the row expected a refusal, but solve() returned a result.
        ADD_FAILURE() << "solved: " << r.repr();
      } else {
        EXPECT_EQ(r["status"].as_str(), "OPTIMAL");
        EXPECT_NEAR(r.get("objective_value").as_float(), *row.objective, 1e-9);
      }
    } catch (const mavrek::Exception& e) {
      // display() is streamed only to explain an unexpected throw for a row that should have
      // solved.
      EXPECT_FALSE(row.objective) << e.display();
      EXPECT_STREQ(e.kind(), row.kind);
      EXPECT_EQ(e.message(), row.message);
    }
    // Only the 64-bit range row is refused by compile_model itself. For n = 9223372036854775807,
    // the range -n..n holds 2n + 1 = 2^64 - 1 integers, which no 64-bit count can hold. Every
    // other row compiles, so its refusal comes only from solve().
    if (row.refused_at_compile) {
      EXPECT_THROW(mavrek::OPLCompiler().compile_model(row.model, row.data, "gurobi"), mavrek::SemanticError);
    } else {
      EXPECT_NO_THROW(mavrek::OPLCompiler().compile_model(row.model, row.data, "gurobi"));
    }
  }
}

// find_interpreter returns a path when a Python with gurobipy exists, and then the test is
// skipped. Its InterpreterNotFound is the case this test needs.
TEST(Solve, GurobiWithoutGurobipyFailsWithTheProbesMessage) {
  ModelFiles files("gurobi", kLp, "");
  try {
    std::string found = mavrek::runtime::find_interpreter("gurobi");
    GTEST_SKIP() << "gurobipy is installed for " << found;
  } catch (const mavrek::runtime::InterpreterNotFound&) {}
  // The error must come from the interpreter probe: it says gurobipy is missing and also names the
  // Scipy (HiGHS) backend.
  try {
    mavrek::solve(files.mod.string(), files.dat.string(), "gurobi");
    FAIL() << "expected the probe's error";
  } catch (const mavrek::Exception& e) {
    EXPECT_THAT(e.message(), HasSubstr("gurobipy is not installed"));
    EXPECT_THAT(e.message(), HasSubstr("Scipy (HiGHS)"));
  }
}

// Each row gives one path that does not exist next to one that does. The error kind must be
// FileNotFoundError, and the message must name the missing path, whichever of the two it is.
TEST(Solve, MissingFilesSayWhich) {
  ModelFiles files("present", kLp, "");
  struct Row {
    std::string mod, dat, named;
  } rows[] = {{"no_such.mod", files.dat.string(), "no_such.mod"}, {files.mod.string(), "no_such.dat", "no_such.dat"}};
  for (const auto& row : rows) {
    try {
      mavrek::solve(row.mod, row.dat, "scipy");
      FAIL() << "expected a file error";
    } catch (const mavrek::Exception& e) {
      EXPECT_STREQ(e.kind(), "FileNotFoundError");
      EXPECT_THAT(e.message(), HasSubstr(row.named));
    }
  }
}

// Each solve in a process of its own, as mavrek_solve and the window's
// solves are: the interpreter's answer comes from the cache file.
class SolveStarts : public ostrel::testing::PythonOnPath {
 protected:
  // Runs the OSTREL_MAVREK_SOLVE executable as a separate process on the two files. It requires
  // exit code 0 and the JSON objective 11.0 of kLp, then returns stdout so the caller can check
  // which interpreter the "using" line names.
  std::string solve_in_new_process(const ModelFiles& files) {
    auto run = mavrek::runtime::run_process({OSTREL_MAVREK_SOLVE, files.mod.string(), files.dat.string()});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_THAT(run.stdout_text, HasSubstr("\"objective_value\": 11.0"));
    return run.stdout_text;
  }
};

// The wrapper installed by the fixture must be used on every solve. The fixture's starts() count
// must read 1, 2, 3 after the first, second and third solve, one interpreter start per process.
TEST_F(SolveStarts, OneInterpreterStartPerSolve) {
  std::string wrapper = install(Scipy::Works);
  ModelFiles files("starts", kLp, "");
  for (int solve = 1; solve <= 3; ++solve) {
    EXPECT_THAT(solve_in_new_process(files), HasSubstr("using " + wrapper));
    EXPECT_EQ(starts(), solve);
  }
}

// Sequence: solve with the working wrapper; swap in a failing one and expect a fall back to
// /usr/bin/python3; reinstall a working wrapper and expect it chosen again; delete it and expect
// python3 once more.
TEST_F(SolveStarts, RecoversWhenTheRememberedInterpreterDisappearsOrLosesScipy) {
  std::string wrapper = install(Scipy::Works);
  ModelFiles files("recovers", kLp, "");
  EXPECT_THAT(solve_in_new_process(files), HasSubstr("using " + wrapper));
  swap_keeping_stat(Scipy::Fails);  // looks as remembered, cannot solve
  EXPECT_THAT(solve_in_new_process(files), HasSubstr("using /usr/bin/python3"));
  EXPECT_EQ(starts(), 2);
  EXPECT_THAT(solve_in_new_process(files), HasSubstr("using /usr/bin/python3"));
  EXPECT_EQ(starts(), 2);  // the new answer is remembered

  // Reinstalling a working wrapper must make it the chosen interpreter again, even though python3
  // was the last answer remembered.
  install(Scipy::Works);
  EXPECT_THAT(solve_in_new_process(files), HasSubstr("using " + wrapper));
  // Removing the wrapper file makes the remembered path vanish, so the next solve must find
  // another interpreter.
  fs::remove(wrapper);
  EXPECT_THAT(solve_in_new_process(files), HasSubstr("using /usr/bin/python3"));
}

// The script hands its results over through results_container['gurobi_output']. The runner must
// return them with their Python kinds intact: ints stay ints, tuples stay tuples, tuple and int
// keys survive, and infinity is kept. What print writes goes to script_stdout, never into the
// results.
TEST(SolverScript, ResultsKeepKindsTuplesAndKeyOrderAndPrintsStayOut) {
  auto run = mavrek::run_solver_script(
      "print('hello from the script')\n"
      "def pick():\n"
      "    return sum(v for v in data)\n"  // generator expression over a script global
      "data = [1, 2]\n"
      "results_container['gurobi_output'] = {'z': pick(), 'a': 2.0, 'n': None,\n"
      "    't': (1, 'x'), 'k': {(1, 2): 'pair', 3: [True]}, 'f': float('inf'), 'l': [[1, (2, 'y')]],\n"
      "    's': {'x[1]': 1.5, 'y': 2}, 'c': {'__tuple__': 1}, 'p': [1, 'a', 2.5],\n"
      "    'e': {'__set__': 2}}\n",
      "scipy");
  // pick() returns the int 3, so the repr must be "3", not "3.0".
  EXPECT_EQ(run.results["z"].repr(), "3");
  EXPECT_EQ(run.results["a"].repr(), "2.0");
  EXPECT_TRUE(run.results["n"].is_none());
  EXPECT_EQ(run.results["t"].repr(), "(1, 'x')");
  EXPECT_EQ(run.results["k"].repr(), "{(1, 2): 'pair', 3: [True]}");
  EXPECT_EQ(run.results["f"].repr(), "inf");
  EXPECT_EQ(run.results["l"].repr(), "[[1, (2, 'y')]]");
  EXPECT_EQ(run.results["s"].repr(), "{'x[1]': 1.5, 'y': 2}");
  // Dicts whose only key is "__tuple__" or "__set__" must come back as ordinary dicts, unchanged.
  EXPECT_EQ(run.results["c"].repr(), "{'__tuple__': 1}");
  EXPECT_EQ(run.results["e"].repr(), "{'__set__': 2}");
  EXPECT_EQ(run.results["p"].repr(), "[1, 'a', 2.5]");
  std::vector<std::string> keys;
  for (const auto& [k, v] : run.results.entries()) keys.push_back(k.as_str());
  // Keys keep the script's insertion order. The runner adds a "message" key after all of them.
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "n", "t", "k", "f", "l", "s", "c", "p", "e", "message"}));
  // The printed line appears only here, which shows prints are kept out of the results.
  EXPECT_EQ(run.script_stdout, "hello from the script\n");
}

// The interpreter writes the script's output in blocks and takes its memory
// from the C library's allocator with huge pages; what the caller's
// environment sets for either stays.
TEST(SolverScript, InterpreterEnvironmentBuffersOutputAndKeepsTheCallersAllocatorSettings) {
  // Each row sets the caller's PYTHONMALLOC and GLIBC_TUNABLES, or leaves them unset, and gives
  // what the interpreter must see. An unset malloc becomes "malloc". A caller's tunables get
  // ":glibc.malloc.hugetlb=1" appended, unless the caller already sets hugetlb.
  struct Row {
    const char* malloc_before;  // nullptr: unset
    const char* tunables_before;
    const char* malloc_seen;
    const char* tunables_seen;
  } rows[] = {
      {nullptr, nullptr, "malloc", "glibc.malloc.hugetlb=1"},
      {"pymalloc", "glibc.malloc.check=0", "pymalloc", "glibc.malloc.check=0:glibc.malloc.hugetlb=1"},
      {"malloc", "glibc.malloc.hugetlb=0", "malloc", "glibc.malloc.hugetlb=0"},
  };
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  // The three variables are saved here and restored after the loop, so later tests in this process
  // see the caller's original environment.
  const auto unbuffered = saved("PYTHONUNBUFFERED"), pymalloc = saved("PYTHONMALLOC"), glibc = saved("GLIBC_TUNABLES");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.malloc_seen);
    ::setenv("PYTHONUNBUFFERED", "1", 1);
    // put() with nullopt unsets the variable, which is the nullptr case of a row.
    put("PYTHONMALLOC", row.malloc_before ? std::optional<std::string>(row.malloc_before) : std::nullopt);
    put("GLIBC_TUNABLES", row.tunables_before ? std::optional<std::string>(row.tunables_before) : std::nullopt);
    // Printing 3000 lines checks that buffered output still arrives complete and in order.
    auto run = mavrek::run_solver_script(
        "import os, sys\n"
        "for k in range(3000):\n"
        "    print(k)\n"
        "results_container['gurobi_output'] = {'env': [os.environ.get(name) for name in\n"
        "    ('PYTHONUNBUFFERED', 'PYTHONMALLOC', 'GLIBC_TUNABLES')], 'buffered': not sys.stdout.write_through}\n",
        "scipy");
    // The PYTHONUNBUFFERED=1 set above must read as None inside the interpreter, because the
    // runner removes it.
    EXPECT_EQ(run.results["env"].repr(), "[None, '" + std::string(row.malloc_seen) + "', '" + row.tunables_seen + "']");
    // write_through is false when stdout is block buffered, so "True" here means buffering is on.
    EXPECT_EQ(run.results["buffered"].repr(), "True");
    std::string expected;
    for (int k = 0; k < 3000; ++k) expected += std::to_string(k) + "\n";
    EXPECT_EQ(run.script_stdout, expected);
  }
  // Restoring after the loop also undoes the PYTHONUNBUFFERED=1 that each iteration set.
  put("PYTHONUNBUFFERED", unbuffered);
  put("PYTHONMALLOC", pymalloc);
  put("GLIBC_TUNABLES", glibc);
}

// A Python exception comes back as a ScriptError carrying the Python kind, the display form "Kind:
// repr", and the full traceback.
TEST(SolverScript, ScriptErrorsKeepTheirKindAndTraceback) {
  try {
    mavrek::run_solver_script("raise KeyError('missing')\n", "scipy");
    FAIL() << "expected the script's KeyError";
  } catch (const mavrek::ScriptError& e) {
    EXPECT_STREQ(e.kind(), "KeyError");
    EXPECT_EQ(e.display(), "KeyError: 'missing'");
    EXPECT_THAT(e.traceback(), HasSubstr("Traceback"));
  }
  try {
    // A script that finishes without setting results_container['gurobi_output'] must still fail,
    // with a message naming that entry.
    mavrek::run_solver_script("x = 1\n", "scipy");
    FAIL() << "expected an error for a script without results";
  } catch (const mavrek::Exception& e) {
    EXPECT_THAT(e.message(), HasSubstr("results_container['gurobi_output']"));
  }
}

// A result file nested far deeper than any result is refused by the reader's
// depth limit with an error, never a crash.
TEST(SolverScript, ADeeplyNestedResultFileIsAnError) {
  // The script writes its own result file at sys.argv[2], nesting 100000 lists, then ends with
  // os._exit(0). That exit is clean, so the runner goes on to parse the file. The reader must
  // throw JSONDecodeError rather than overflow the stack.
  EXPECT_THROW(mavrek::run_solver_script("import os, sys\n"
                                         "with open(sys.argv[2], 'w') as f:\n"
                                         "    f.write('{\"results\": ' + '[' * 100000 + ']' * 100000 + '}')\n"
                                         "os._exit(0)\n",
                                         "scipy"),
               mavrek::JSONDecodeError);
}

// The result file is read after a clean exit only: an interpreter that
// failed or was ended is reported with its own words, whatever file it
// left; a clean exit with a result that does not parse is a parse error.
TEST(SolverScript, TheResultIsReadAfterACleanExitOnly) {
  // The JSON is cut off after a key, before its colon, so it can never parse. Each row then ends
  // the interpreter in a different way.
  const std::string cut =
      "import os, signal, sys\n"
      "with open(sys.argv[2], 'w') as f:\n"
      "    f.write('{\"results\": {\"x[1]\"')\n";
  struct Row {
    const char* ending;
    const char* kind;
    const char* says;
  } rows[] = {
      {"os._exit(0)\n", "JSONDecodeError", "Expecting ':' delimiter"},
      {"sys.stderr.write('OSError: [Errno 27] File too large\\n')\nsys.stderr.flush()\nos._exit(1)\n", "RuntimeError",
       "The solver's Python process exited with status 1 before it reported results:\nOSError: [Errno 27] File too "
       "large\n"},
      {"os.kill(os.getpid(), signal.SIGKILL)\n", "RuntimeError",
       "The solver's Python process was ended by signal 9 before it reported results"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ending);
    try {
      mavrek::run_solver_script(cut + row.ending, "scipy");
      FAIL() << "expected an error";
    } catch (const mavrek::Exception& e) {
      EXPECT_STREQ(e.kind(), row.kind);
      EXPECT_THAT(e.message(), HasSubstr(row.says));
    }
  }
}

// A script of large data (a megabyte and more) runs in parts, a long
// statement on its own: the names, functions and output carry across the
// parts as in one run, and an error names its own line.
TEST(SolverScript, LargeScriptRunsInPartsAsOneScript) {
  // A one-megabyte string literal and a 20000-number JSON list make the script big enough to run
  // in parts.
  const std::string long_text(1 << 20, 'x');
  std::string values = "[0";
  for (int k = 1; k < 20000; ++k) values += ", " + std::to_string(k);
  values += "]";
  // count() is defined before text and data exist. It reads them when it is called, so globals
  // must carry across the parts: 1048576 + 5 + 20000 = 1068581.
  const std::string script =
      "import json\n"
      "n = 5\n"
      "def count():\n"
      "    return len(text) + n + len(data)\n"
      "text = '" +
      long_text +
      "'\n"
      "data = {}\n"
      "data.update(zip(range(20000), json.loads('" +
      values +
      "')))\n"
      "print('between')\n"
      "results_container['gurobi_output'] = {'count': count(), 'last': data[19999],\n"
      "    'first': next(iter(data))}\n";
  auto run = mavrek::run_solver_script(script, "scipy");
  EXPECT_EQ(run.results["count"].as_int(), (1 << 20) + 5 + 20000);
  EXPECT_EQ(run.results["last"].as_int(), 19999);
  // next(iter(data)) returning 0 shows the dict built in an earlier part keeps its insertion
  // order.
  EXPECT_EQ(run.results["first"].as_int(), 0);
  EXPECT_EQ(run.script_stdout, "between\n");
  try {
    mavrek::run_solver_script("x = 1\ntext = '" + long_text + "'\ny = 2\nz = text[0] + missing\n", "scipy");
    FAIL() << "expected the script's NameError";
  } catch (const mavrek::ScriptError& e) {
    EXPECT_STREQ(e.kind(), "NameError");
    EXPECT_THAT(e.traceback(), HasSubstr("line 4"));
  }
}

// Running in a fresh directory named by pid makes "tmp" there belong only to this run. While the
// script runs it lists tmp; after the script, tmp must still exist (directory_iterator throws on a
// missing path) and be empty.
TEST(SolverScript, TemporaryFilesGoToTmpAndAreRemoved) {
  fs::path home = fs::current_path();
  fs::path own = home / ("tmp_check_" + std::to_string(::getpid()));
  fs::create_directories(own);
  fs::current_path(own);
  auto run = mavrek::run_solver_script(
      "import os\n"
      "results_container['gurobi_output'] = {'files': sorted(os.listdir('tmp'))}\n",
      "scipy");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator("tmp")) left.push_back(entry.path().filename().string());
  // The working directory is restored before the checks, so a failed expectation does not leave
  // later tests in the scratch directory.
  fs::current_path(home);
  fs::remove_all(own);
  // While it runs, the solve's own folder is in tmp/ of the working directory.
  EXPECT_THAT(run.results["files"].repr(), HasSubstr("'solve_"));
  EXPECT_TRUE(left.empty());
}

// A forked child runs a script that records its Python pid and then sleeps. The parent waits for
// that pid, kills the child with SIGKILL, which no handler can intercept, and then checks that the
// Python process ends too.
TEST(SolverScript, InterpreterEndsWhenTheSolvingProcessIsKilled) {
  fs::path pid_file = fs::current_path() / ("solver_pid_" + std::to_string(::getpid()));
  fs::remove(pid_file);
  pid_t solving = ::fork();
  ASSERT_GE(solving, 0);
  if (solving == 0) {  // stands for the studio's solver child
    try {
      // py_str_repr quotes the path as a Python string literal, so the script can open it whatever
      // characters it holds.
      mavrek::run_solver_script("import os, time\nopen(" + mavrek::py_str_repr(pid_file.string()) +
                                    ", 'w').write(str(os.getpid()))\ntime.sleep(120)\n",
                                "scipy");
    } catch (...) {}
    ::_exit(0);
  }
  std::string python_pid;
  // Polls every 20 ms for up to 300 tries, about 6 s. Until the script writes the file, the read
  // fails and python_pid stays empty.
  for (int i = 0; i < 300 && python_pid.empty(); ++i) {
    ::usleep(20000);
    std::ifstream(pid_file) >> python_pid;
  }
  ::kill(solving, SIGKILL);
  ::waitpid(solving, nullptr, 0);
  ASSERT_FALSE(python_pid.empty()) << "the script never started";
  fs::path proc = "/proc/" + python_pid;
  bool gone = false;
  for (int i = 0; i < 150 && !gone; ++i) {
    ::usleep(20000);
    // Fields 1 to 3 of /proc/<pid>/stat are the pid, the command name and the state letter. The
    // stream fails once the entry is gone.
    std::ifstream stat(proc / "stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    // A state of "Z" means the process has ended but not yet been reaped, so it counts as gone.
    // The loop allows about 3 s.
    gone = !stat || state == "Z";
  }
  fs::remove(pid_file);
  EXPECT_TRUE(gone) << "python " << python_pid << " still runs after its solver process was killed";
  // Kills a leftover interpreter so it does not sleep on past the test run.
  if (!gone) ::kill(std::stoi(python_pid), SIGKILL);
}

}  // namespace
