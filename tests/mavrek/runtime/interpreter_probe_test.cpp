#include "mavrek/runtime/interpreter_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "python_on_path.h"

namespace rt = mavrek::runtime;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class InterpreterOnPath : public ostrel::testing::PythonOnPath {
 protected:
  std::string cache_text() const {
    std::ifstream in(rt::interpreter_cache_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  rt::InterpreterRun hello() { return rt::run_with_interpreter("scipy", "print('hello', sys.argv[1])", {"there"}); }
};

TEST_F(InterpreterOnPath, SkipsAPython3WithoutScipyForDebiansPython) {
  install(Scipy::Fails);
  EXPECT_EQ(rt::find_interpreter("scipy"), "/usr/bin/python3");
}

TEST_F(InterpreterOnPath, AnswerIsRememberedAcrossProcessesInTheCacheDirectory) {
  std::string wrapper = install(Scipy::Works);
  EXPECT_EQ(rt::find_interpreter("scipy"), wrapper);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(rt::interpreter_cache_file(), (dir_ / "cache" / "ostrel" / "interpreters.json").string());
  as_new_process();
  EXPECT_EQ(rt::find_interpreter("scipy"), wrapper);
  EXPECT_EQ(starts(), 1);  // read from the file, not probed again
}

TEST_F(InterpreterOnPath, ReplacedInterpreterIsProbedAgain) {
  std::string wrapper = install(Scipy::Works);
  EXPECT_EQ(rt::find_interpreter("scipy"), wrapper);
  install(Scipy::Fails);  // a new file: another modification time
  EXPECT_EQ(rt::find_interpreter("scipy"), "/usr/bin/python3");
}

TEST_F(InterpreterOnPath, AnswerIsPerSearchPath) {
  std::string wrapper = install(Scipy::Works);
  EXPECT_EQ(rt::find_interpreter("scipy"), wrapper);
  std::string path = std::getenv("PATH");
  ::setenv("PATH", path.substr(path.find(':') + 1).c_str(), 1);
  EXPECT_NE(rt::find_interpreter("scipy"), wrapper);
}

// The file picks among today's candidates only: an edited answer naming
// another program is not run.
TEST_F(InterpreterOnPath, RememberedAnswerIsAlwaysACandidate) {
  std::string wrapper = install(Scipy::Works);
  EXPECT_EQ(rt::find_interpreter("scipy"), wrapper);
  std::string text = cache_text();
  for (size_t at; (at = text.find("\"interpreter\": \"" + wrapper)) != std::string::npos;) {
    text.replace(at, 16 + wrapper.size(), "\"interpreter\": \"/bin/echo");
  }
  std::ofstream(rt::interpreter_cache_file()) << text;
  as_new_process();
  EXPECT_EQ(rt::find_interpreter("scipy"), wrapper);
  EXPECT_EQ(starts(), 2);
}

TEST_F(InterpreterOnPath, BrokenCacheFileIsAnEmptyOne) {
  std::string wrapper = install(Scipy::Works);
  fs::create_directories(fs::path(rt::interpreter_cache_file()).parent_path());
  std::ofstream(rt::interpreter_cache_file()) << "{\"answers\": [1, {\"solver\": 2}";
  EXPECT_EQ(rt::find_interpreter("scipy"), wrapper);
  EXPECT_THAT(cache_text(), HasSubstr(wrapper));
}

// The run is the probe: one start when the first candidate can, and one
// start per run once the answer is remembered.
TEST_F(InterpreterOnPath, RunStartsOneInterpreterOnceRemembered) {
  std::string wrapper = install(Scipy::Works);
  auto run = hello();
  EXPECT_EQ(run.interpreter, wrapper);
  EXPECT_EQ(run.process.exit_code, 0) << run.process.stderr_text;
  EXPECT_EQ(run.process.stdout_text, "hello there\n");
  EXPECT_EQ(starts(), 1);
  as_new_process();
  EXPECT_EQ(hello().interpreter, wrapper);
  EXPECT_EQ(starts(), 2);
}

TEST_F(InterpreterOnPath, RunWithoutScipyMovesOnAndRemembersTheNextCandidate) {
  install(Scipy::Fails);
  auto run = hello();
  EXPECT_EQ(run.interpreter, "/usr/bin/python3");
  EXPECT_EQ(run.process.stdout_text, "hello there\n");
  EXPECT_EQ(starts(), 1);
  as_new_process();
  EXPECT_EQ(hello().interpreter, "/usr/bin/python3");
  EXPECT_EQ(starts(), 1);  // the wrapper is not tried again
}

// A run killed before its import check could answer (a stopped solve, the
// timeout) proves nothing: the interpreter is not remembered.
TEST_F(InterpreterOnPath, AKilledRunRemembersNothing) {
  const std::string wrapper = install(Scipy::Fails);
  rt::ProcessOptions options;
  options.timeout = std::chrono::milliseconds(1);
  const auto run = rt::run_with_interpreter("scipy", "print('hello')", {}, options);
  EXPECT_EQ(run.interpreter, wrapper);
  EXPECT_TRUE(run.process.timed_out);
  EXPECT_THAT(cache_text(), Not(HasSubstr(wrapper)));
}

// A remembered interpreter that has lost SciPy while looking unchanged is
// forgotten, and the run goes on with the next candidate.
TEST_F(InterpreterOnPath, RememberedInterpreterThatTurnsOutWrongIsForgotten) {
  std::string wrapper = install(Scipy::Works);
  EXPECT_EQ(hello().interpreter, wrapper);
  swap_keeping_stat(Scipy::Fails);
  as_new_process();
  auto run = hello();
  EXPECT_EQ(run.interpreter, "/usr/bin/python3");
  EXPECT_EQ(run.process.stdout_text, "hello there\n");
  EXPECT_EQ(starts(), 2);
  EXPECT_THAT(cache_text(), Not(HasSubstr("\"interpreter\": \"" + wrapper)));
}

TEST_F(InterpreterOnPath, RememberedInterpreterThatDisappearedIsReplaced) {
  std::string wrapper = install(Scipy::Works);
  EXPECT_EQ(hello().interpreter, wrapper);
  fs::remove(wrapper);
  as_new_process();
  auto run = hello();
  EXPECT_EQ(run.interpreter, "/usr/bin/python3");
  EXPECT_EQ(run.process.stdout_text, "hello there\n");
}

TEST_F(InterpreterOnPath, ScriptFailuresAreNotMistakenForAMissingSolver) {
  std::string wrapper = install(Scipy::Works);
  auto run = rt::run_with_interpreter("scipy", "sys.exit(78)", {});
  EXPECT_EQ(run.interpreter, wrapper);
  EXPECT_EQ(run.process.exit_code, 78);
  EXPECT_EQ(starts(), 1);
}

// Work done while the interpreter starts is done once, even when the first
// candidate turns out to lack SciPy; the program reads its input to the end
// first, so it sees that work done.
TEST_F(InterpreterOnPath, WhileStartingRunsOnceBesideTheCandidates) {
  install(Scipy::Fails);
  rt::ProcessOptions options;
  int calls = 0;
  options.while_starting = [&] { ++calls; };
  auto run = rt::run_with_interpreter("scipy", "sys.stdin.read()\nprint('read')", {}, options);
  EXPECT_EQ(run.interpreter, "/usr/bin/python3");
  EXPECT_EQ(run.process.stdout_text, "read\n");
  EXPECT_EQ(calls, 1);
}

// With no interpreter that can run the solver, the work still runs and its
// own failure is the one reported.
TEST(InterpreterProbe, WhileStartingFailureComesBeforeAMissingSolver) {
  rt::reset_interpreter_cache();
  try {
    std::string found = rt::find_interpreter("gurobi");
    GTEST_SKIP() << "gurobipy is installed for " << found;
  } catch (const rt::InterpreterNotFound&) {}
  rt::ProcessOptions options;
  int calls = 0;
  options.while_starting = [&] { ++calls; };
  EXPECT_THROW(rt::run_with_interpreter("gurobi", "pass", {}, options), rt::InterpreterNotFound);
  EXPECT_EQ(calls, 1);
  options.while_starting = [] { throw std::runtime_error("the model has an error"); };
  EXPECT_THROW(rt::run_with_interpreter("gurobi", "pass", {}, options), std::runtime_error);
  try {
    rt::run_with_interpreter("gurobi", "pass", {}, options);
  } catch (const rt::InterpreterNotFound&) {
    ADD_FAILURE() << "the missing solver hid the failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the model has an error");
  }
}

// A solve imports only the parts of scipy.optimize that milp and linprog
// need; the package completes itself when anything else is asked of it.
TEST(InterpreterProbe, ScipyOptimizeLoadsItsRestOnFirstUse) {
  const char* code =
      "import scipy.optimize as o\n"
      "print('light', 'scipy.optimize._shgo' not in sys.modules)\n"
      "print('milp', o.milp is o._milp.milp, o.linprog is o._linprog.linprog)\n"
      "print('rest', round(float(o.minimize_scalar(lambda x: (x - 2) ** 2).x), 3))\n"
      "from scipy.optimize import shgo, milp\n"
      "print('after', 'scipy.optimize._shgo' in sys.modules, milp is o._milp.milp)\n";
  auto run = rt::run_with_interpreter("scipy", code, {});
  ASSERT_EQ(run.process.exit_code, 0) << run.process.stderr_text;
  EXPECT_EQ(run.process.stdout_text, "light True\nmilp True True\nrest 2.0\nafter True True\n");
}

// A SciPy laid out otherwise (here one whose scipy.optimize holds milp
// itself) is imported the usual way.
TEST(InterpreterProbe, ScipyOfAnotherLayoutIsImportedWhole) {
  fs::path dir = ostrel::testing::make_temp_dir("ostrel_scipy_layout");
  fs::create_directories(dir / "scipy" / "optimize");
  std::ofstream(dir / "scipy" / "__init__.py") << "";
  std::ofstream(dir / "scipy" / "optimize" / "__init__.py") << "def milp():\n    return 'whole'\n";
  rt::ProcessOptions options;
  options.env["PYTHONPATH"] = dir.string();
  auto run = rt::run_with_interpreter("scipy", "from scipy.optimize import milp\nprint(milp())", {}, options);
  fs::remove_all(dir);
  ASSERT_EQ(run.process.exit_code, 0) << run.process.stderr_text;
  EXPECT_EQ(run.process.stdout_text, "whole\n");
}

TEST(InterpreterProbe, CandidatesArePathPython3ThenDebians) {
  EXPECT_EQ(rt::interpreter_candidates("/nonexistent-a:/nonexistent-b"), std::vector<std::string>{"/usr/bin/python3"});
  EXPECT_EQ(rt::interpreter_candidates("/usr/bin:/bin"), std::vector<std::string>{"/usr/bin/python3"});
}

TEST(InterpreterProbe, NoInterpreterWithScipySaysWhatToInstall) {
  try {
    rt::probe_interpreter("scipy", {"/nonexistent/python3", "/bin/false"});
    FAIL() << "expected InterpreterNotFound";
  } catch (const rt::InterpreterNotFound& e) {
    EXPECT_THAT(e.what(), HasSubstr("SciPy"));
    EXPECT_THAT(e.what(), HasSubstr("apt-get install python3-scipy"));
    EXPECT_THAT(e.what(), HasSubstr("/nonexistent/python3, /bin/false"));
  }
}

// The import check tells a solver the interpreter lacks (the install
// advice, as it has always read) from an import that ran short of memory or
// descriptors, which is told in the interpreter's own words with no advice
// and ends the search; both where the probe looks for an interpreter and
// where a run is its own probe. Every candidate imports the SciPy given.
TEST_F(InterpreterOnPath, ImportCheckTellsAMissingSolverFromAFailingInterpreter) {
  // Takes the address space the limit leaves (untouched mappings, 1 GiB at
  // most where there is no limit), then fails as a lost allocation failure
  // does: with another error.
  const char* kLostAllocation =
      "import mmap\n"
      "blocks = []\n"
      "try:\n"
      "    for _ in range(1024):\n"
      "        blocks.append(mmap.mmap(-1, 1 << 20))\n"
      "except OSError:\n"
      "    pass\n"
      "raise ImportError('PyCapsule_Import could not import module \"datetime\"')\n";
  struct Row {
    const char* what;
    const char* scipy_init;  // nullptr: no interpreter at all
    const char* limit_kib;   // the python3 first on PATH runs under this address-space limit; nullptr: none there
    const char* words;       // nullptr: the solver is missing
  } rows[] = {
      {"no interpreter", nullptr, nullptr, nullptr},
      {"no SciPy", "raise ModuleNotFoundError(\"No module named 'numpy'\")", nullptr, nullptr},
      {"a SciPy that cannot load", "raise ImportError('numpy.core.multiarray failed to import')", nullptr, nullptr},
      {"an import failure far from a limit", "raise ImportError('PyCapsule_Import failed')", "400000", nullptr},
      {"out of memory", "raise MemoryError", nullptr, "MemoryError"},
      {"out of descriptors", "raise OSError(24, 'Too many open files')", nullptr,
       "OSError: [Errno 24] Too many open files"},
      {"a library the loader could not map, wrapped in advice",
       "raise ImportError('Read this advice. Original error was: libblas.so.3: failed to map segment from shared "
       "object') from ImportError('libblas.so.3: failed to map segment from shared object')",
       nullptr, "ImportError: libblas.so.3: failed to map segment from shared object"},
      {"an allocation failure lost at a limit", kLostAllocation, "100000",
       "ImportError: PyCapsule_Import could not import module \"datetime\" (at its address-space limit of 97 MiB)"},
  };
  const char* old_pythonpath = std::getenv("PYTHONPATH");
  const std::string saved = old_pythonpath ? old_pythonpath : "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    as_new_process();
    fs::remove_all(dir_ / "fake");
    fs::remove(dir_ / "python3");
    fs::create_directories(dir_ / "fake" / "scipy");
    std::ofstream(dir_ / "fake" / "scipy" / "__init__.py") << (row.scipy_init ? row.scipy_init : "");
    ::setenv("PYTHONPATH", (dir_ / "fake").c_str(), 1);
    if (row.limit_kib) {
      std::ofstream(dir_ / "python3") << "#!/bin/sh\nulimit -v " << row.limit_kib << "\nexec /usr/bin/python3 \"$@\"\n";
      ::chmod((dir_ / "python3").c_str(), 0755);
    }
    ::setenv("PATH", dir_.c_str(), 1);
    std::vector<std::string> candidates = rt::interpreter_candidates(dir_.string());
    if (!row.scipy_init) candidates = {(dir_ / "python3").string()};
    std::string tried;
    for (const auto& candidate : candidates) tried += (tried.empty() ? "" : ", ") + candidate;
    const std::string missing = "No Python 3 interpreter with SciPy was found (tried " + tried +
                                "). The Scipy (HiGHS) solver needs SciPy (with scipy.optimize.milp): install it "
                                "with `apt-get install python3-scipy`.";
    const std::string short_of = "The Python interpreter " + candidates.front() +
                                 " ran short of memory or another system resource while it imported SciPy (with "
                                 "scipy.optimize.milp): " +
                                 (row.words ? row.words : "");
    auto check = [&](const std::function<void()>& look) {
      try {
        look();
        ADD_FAILURE() << "expected a failure";
      } catch (const rt::InterpreterNotFound& e) {
        EXPECT_FALSE(row.words) << e.what();
        EXPECT_EQ(e.what(), missing);
      } catch (const rt::InterpreterNotStarted& e) {
        EXPECT_TRUE(row.words) << e.what();
        EXPECT_EQ(e.what(), short_of);
      }
    };
    check([&] { rt::probe_interpreter("scipy", candidates); });
    if (row.scipy_init) check([&] { rt::run_with_interpreter("scipy", "print('ran')", {}); });
  }
  if (old_pythonpath) {
    ::setenv("PYTHONPATH", saved.c_str(), 1);
  } else {
    ::unsetenv("PYTHONPATH");
  }
}

TEST(InterpreterProbe, GurobiWithoutGurobipyPointsToHighs) {
  rt::reset_interpreter_cache();
  try {
    std::string found = rt::find_interpreter("gurobi");
    GTEST_SKIP() << "gurobipy is installed for " << found;
  } catch (const rt::InterpreterNotFound& e) {
    EXPECT_THAT(e.what(), HasSubstr("gurobipy is not installed"));
    EXPECT_THAT(e.what(), HasSubstr("Solver \u25b8 Scipy (HiGHS)"));
  }
  // The run that is its own probe fails the same way.
  try {
    rt::run_with_interpreter("gurobi", "print(1)", {});
    FAIL() << "expected InterpreterNotFound";
  } catch (const rt::InterpreterNotFound& e) {
    EXPECT_THAT(e.what(), HasSubstr("gurobipy is not installed"));
  }
}

TEST(InterpreterProbe, UnknownSolverIsRejected) {
  EXPECT_THROW(rt::find_interpreter("nosuchsolver"), std::invalid_argument);
  EXPECT_THROW(rt::run_with_interpreter("nosuchsolver", "", {}), std::invalid_argument);
}

}  // namespace
