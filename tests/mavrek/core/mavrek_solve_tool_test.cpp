// The mavrek_solve tool on the example models and on bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "mavrek/base/text_file.h"
#include "mavrek/base/value.h"
#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/child_role.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::string_literals;

namespace {

mavrek::runtime::ProcessResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), OSTREL_MAVREK_SOLVE);
  return mavrek::runtime::run_process(args);
}

std::string example(const char* name) { return std::string(OSTREL_EXAMPLES_DIR) + "/" + name; }

// <descriptors> <program> <args...>: runs the program with at most that
// many open descriptors, as `prlimit --nofile=N:N` would.
int descriptor_limited(std::span<char* const> args) {
  if (args.size() < 2) return 2;
  const rlim_t most = std::stoull(args[0]);
  const struct rlimit limit { most, most };
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  std::vector<char*> argv(args.begin() + 1, args.end());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  return 127;
}

const ostrel::tk::ChildRoleRegistration kDescriptorLimited("descriptor_limited", descriptor_limited);

TEST(MavrekSolveTool, SolvesEachExampleToItsOptimum) {
  struct Row {
    const char* model;
    const char* data;
    double objective;
  } rows[] = {
      {"diet.mod", "diet.dat", 100.0 / 7.0},
      {"knapsack.mod", "knapsack.dat", 125.0},
      {"transportation.mod", "transportation.dat", 1707.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    auto run = tool({example(row.model), example(row.data), "--solver", "scipy"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    mavrek::Value results = mavrek::from_json_text(run.stdout_text);
    EXPECT_EQ(results["status"].as_str(), "OPTIMAL");
    EXPECT_NEAR(results["objective_value"].as_float(), row.objective, 1e-6);
    EXPECT_GT(results["solution"].size(), 0u);
    EXPECT_TRUE(results.contains("stats"));
    EXPECT_THAT(results["message"].as_str(), HasSubstr("HiGHS"));
  }
}

TEST(MavrekSolveTool, ScriptOptionPrintsTheCompiledScript) {
  auto gurobi = tool({example("knapsack.mod"), example("knapsack.dat"), "--solver", "gurobi", "--script"});
  ASSERT_EQ(gurobi.exit_code, 0) << gurobi.stderr_text;
  EXPECT_THAT(gurobi.stdout_text, StartsWith("import gurobipy as gp\n"));
  auto scipy = tool({example("knapsack.mod"), example("knapsack.dat"), "--script"});
  ASSERT_EQ(scipy.exit_code, 0) << scipy.stderr_text;
  EXPECT_THAT(scipy.stdout_text, HasSubstr("GRB = gp.GRB\n"));
}

// A model as public collections write it: a Latin-1 comment, comma
// subscripts, a domain and a post-processing block, which is skipped with
// one warning line on standard error.
TEST(MavrekSolveTool, PrintsAWarningForEachSkippedPart) {
  std::filesystem::path model = std::filesystem::current_path() / "tool_post_processing.mod";
  std::ofstream(model) << "// co\xFBt unitaire\n"
                          "dvar int x[1..2, 1..2] in 0..3;\n"
                          "maximize sum(i, j in 1..2) (i + j) * x[i, j];\n"
                          "subject to { sum(i, j in 1..2) x[i, j] <= 4; }\n"
                          "execute { writeln('done'); }\n";
  auto run = tool({model.string()});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stderr_text,
            "Warning: The 'execute' block on line 5 runs after the solve and does not change the model; it is "
            "skipped.\n");
  mavrek::Value results = mavrek::from_json_text(run.stdout_text);
  EXPECT_EQ(results["status"].as_str(), "OPTIMAL");
  EXPECT_NEAR(results["objective_value"].as_float(), 15.0, 1e-6);  // x[2][2] = 3, x[1][2] = 1
}

TEST(MavrekSolveTool, FailuresExitOneWithKindAndMessage) {
  std::filesystem::path bad = std::filesystem::current_path() / "tool_syntax_error.mod";
  std::ofstream(bad) << "dvar float+ x\nminimize x;\n";
  std::filesystem::path no_set = std::filesystem::current_path() / "tool_no_set_data.mod";
  std::ofstream(no_set)
      << "{int} S = ...;\ndvar float x;\nmaximize x;\nsubject to { x <= 5; forall(i in S) x <= i; }\n";
  struct Row {
    std::vector<std::string> args;
    const char* stderr_starts;
    const char* stderr_has;
  } rows[] = {
      {{"no_such_model.mod"}, "FileNotFoundError: ", "no_such_model.mod"},
      {{example("diet.mod"), "no_such_data.dat"}, "FileNotFoundError: ", "no_such_data.dat"},
      {{bad.string()}, "SyntaxError: ", "(line 1)"},
      {{no_set.string()}, "SemanticError: ", "Data missing for: S (line 1)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    auto run = tool(row.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_THAT(run.stderr_text, StartsWith(row.stderr_starts));
    EXPECT_THAT(run.stderr_text, HasSubstr(row.stderr_has));
  }
}

// A number the solver refuses is said with the data it comes from, each
// key written as the runtime writes a name from the data: a key holding
// line feeds, ESC and NUL makes no line of its own (such as a status line)
// and puts no raw control byte on standard error.
TEST(MavrekSolveTool, ARefusedNumbersDataKeysStayOnTheErrorLine) {
  const std::filesystem::path dir = ostrel::testing::make_temp_dir("mavrek_solve_keys");
  const std::string key = "a\\nStatus: OPTIMAL\\nObjective: 999.0\x1b[31m"s + '\0' + "z";  // as the data writes it
  const std::string shown = "a\\nStatus: OPTIMAL\\nObjective: 999.0\\x1b[31m\\x00z";
  std::ofstream(dir / "keys.mod") << "{string} K = ...;\nfloat c[K] = ...;\ndvar float+ x[K];\n"
                                     "maximize sum(k in K) c[k] * x[k];\nsubject to { forall(k in K) x[k] <= 1; }\n";
  std::ofstream(dir / "keys.dat") << "K = {\"" << key << "\", \"b\"};\nc = #[\"" << key << "\": 1e300, \"b\": 1]#;\n";
  auto run = tool({(dir / "keys.mod").string(), (dir / "keys.dat").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_THAT(run.stderr_text, StartsWith("ModelNumberError: The coefficient of 'x[" + shown + "]' in the objective"));
  EXPECT_THAT(run.stderr_text, EndsWith(" It comes from the data: c[\"" + shown + "\"].\n"));
  EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find_first_of("\x1b"s + '\0'), std::string::npos) << run.stderr_text;
  std::filesystem::remove_all(dir);
}

// Under a file-size limit (as `ulimit -f` sets it, SIGXFSZ at its default)
// output that does not fit is a failure said on standard error with exit
// status 1, not an end by the signal nor a cut output with status 0;
// output that fits is written whole.
TEST(MavrekSolveTool, OutputPastAFileSizeLimitIsAFailure) {
  const std::filesystem::path dir = ostrel::testing::make_temp_dir("mavrek_solve_limit");
  const std::string out = (dir / "out").string();
  const std::string model = example("knapsack.mod"), data = example("knapsack.dat");
  struct Row {
    std::vector<std::string> args;
    rlim_t limit;
    const char* stderr_text;  // nullptr: the output fits
  } rows[] = {
      {{model, data, "--script"}, 200, "OSError: [Errno 27] File too large: '<stdout>'\n"},
      {{model, data, "--script"}, 100000, nullptr},
      {{model, data}, 100000, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.size() == 3 ? "--script" : "solve");
    auto run = ostrel::testing::run_self_in_role(
        ostrel::testing::kFileSizeLimitedRole,
        ostrel::testing::file_size_limited_args(row.limit, dir.string(), out, OSTREL_MAVREK_SOLVE, row.args));
    ASSERT_EQ(run.term_signal, 0) << run.err;
    const std::string written = mavrek::read_utf8_file(out);
    if (!row.stderr_text) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(written.back(), '\n');
      continue;
    }
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, row.stderr_text);
    EXPECT_EQ(written.size(), row.limit);
  }
  // A solve whose own files do not fit: the interpreter's script is refused
  // by the limit, and that is the error said.
  auto solve = ostrel::testing::run_self_in_role(
      ostrel::testing::kFileSizeLimitedRole,
      ostrel::testing::file_size_limited_args(200, dir.string(), out, OSTREL_MAVREK_SOLVE, {model, data}));
  EXPECT_EQ(solve.exit_code, 1) << solve.err;
  EXPECT_THAT(solve.err, HasSubstr("File too large"));
  std::filesystem::remove_all(dir);
}

// A result larger than the file-size limit (20,000 values, some 330 kB; the
// script, under 70 kB, fits): the interpreter's write is refused, and its
// own words are what the tool says, not a parse error of the cut file it
// left.
TEST(MavrekSolveTool, AResultPastAFileSizeLimitIsTheInterpretersError) {
  const std::filesystem::path dir = ostrel::testing::make_temp_dir("mavrek_solve_result_limit");
  const std::filesystem::path model = dir / "large_result.mod";
  std::ofstream(model) << "dvar float+ x[1..20000];\n"
                          "maximize sum(i in 1..20000) x[i];\n"
                          "subject to { forall(i in 1..20000) x[i] <= 1; }\n";
  auto run = ostrel::testing::run_self_in_role(
      ostrel::testing::kFileSizeLimitedRole,
      ostrel::testing::file_size_limited_args(200000, dir.string(), (dir / "out").string(), OSTREL_MAVREK_SOLVE,
                                              {model.string()}));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.term_signal, 0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("\nOSError: [Errno 27] File too large\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("JSONDecodeError")));
  EXPECT_THAT(run.err, Not(HasSubstr("Traceback")));  // the driver's own lines are no help here
}

// Too few descriptors to start the interpreter (its three pipes): the tool
// says so in the system's words, with no advice to install SciPy, which
// is there; a model's own error still comes first.
TEST(MavrekSolveTool, AnInterpreterThatCannotStartIsNotAMissingScipy) {
  std::filesystem::path bad = std::filesystem::current_path() / "tool_cannot_start_syntax_error.mod";
  std::ofstream(bad) << "dvar float+ x\nminimize x;\n";
  struct Row {
    std::vector<std::string> files;
    const char* stderr_starts;
    const char* stderr_has;
  } rows[] = {
      {{example("knapsack.mod"), example("knapsack.dat")},
       "RuntimeError: The Python interpreter ",
       " could not be started: Too many open files\n"},
      {{bad.string()}, "SyntaxError: ", "(line 1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.files.front());
    std::vector<std::string> args{"6", OSTREL_MAVREK_SOLVE};
    args.insert(args.end(), row.files.begin(), row.files.end());
    auto run = ostrel::testing::run_self_in_role("descriptor_limited", args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(row.stderr_starts));
    EXPECT_THAT(run.err, HasSubstr(row.stderr_has));
    EXPECT_THAT(run.err, Not(HasSubstr("apt-get")));
  }
}

}  // namespace
