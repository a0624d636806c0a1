// Inputs that once crashed, hung or ran away while compiling end in a result
// or a clear error naming the user's thing: long chains, many negations,
// huge loops, extreme and non-finite data, special files as input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "mavrek/core/opl_compiler.h"

using ::testing::HasSubstr;

namespace {

// The kind and message of a mavrek::Exception, copied out so a test can compare them after the
// catch.
struct Failure {
  std::string kind, message;
};

// Compiles for the "scipy" backend and returns the error it raised. If compilation succeeds, it
// records a test failure with the start of the model and returns an empty Failure, which then
// fails the caller's checks too.
Failure compile_failure(const std::string& model, const std::optional<std::string>& data = std::nullopt) {
  try {
    mavrek::OPLCompiler().compile_model(model, data, "scipy");
  } catch (const mavrek::Exception& e) {
    return {e.kind(), e.message()};
  }
  ADD_FAILURE() << "compiled: " << model.substr(0, 200);
  return {};
}

// Compiles, then runs the generated script through the same runner solve uses, and returns only
// its results. Errors from either step reach the caller.
mavrek::Value solve_text(const std::string& model, const std::optional<std::string>& data = std::nullopt) {
  auto compiled = mavrek::OPLCompiler().compile_model(model, data, "scipy");
  return mavrek::run_solver_script(compiled.generated_code, "scipy").results;
}

// Joins copies of term with op. For example, chain(3, "1", "+") gives "1 + 1 + 1", and terms <= 1
// gives just term.
std::string chain(int terms, const std::string& term, const std::string& op) {
  std::string text = term;
  for (int i = 1; i < terms; ++i) text += " " + op + " " + term;
  return text;
}

// A million-term sum must be refused as a SyntaxError saying the input is too long, while
// 2990-term chains must compile and solve.
TEST(SturdyCompile, AMillionTermSumIsRefusedAndTheLongestAllowedChainsSolve) {
  Failure huge =
      compile_failure("dvar float+ x;\nminimize x;\nsubject to { x >= " + chain(1000000, "1", "+") + "; }\n");
  EXPECT_EQ(huge.kind, "SyntaxError");
  EXPECT_THAT(huge.message, HasSubstr("too long"));

  // Just under the limit, through the generator's logical and arithmetic
  // paths: solved, never a crash.
  std::string terms;
  // Builds "x[1] == 1 || x[2] == 1 || ... || x[2990] == 1" as the premise of one implication.
  for (int i = 1; i <= 2990; ++i) terms += (i > 1 ? " || x[" : "x[") + std::to_string(i) + "] == 1";
  mavrek::Value r = solve_text(
      "range R = 1..2990;\ndvar boolean x[R];\nminimize sum(i in R) x[i];\n"
      "subject to { " +
      terms + " => x[1] == 1; x[7] == 1; }\n");
  EXPECT_EQ(r["status"].as_str(), "OPTIMAL");
  EXPECT_DOUBLE_EQ(r["objective_value"].as_float(), 2.0);  // x[7] forces the premise, so x[1] too
  // 2990 ones sum to 2990, which becomes the minimum of y.
  mavrek::Value sum = solve_text("dvar float+ y;\nminimize y;\nsubject to { y >= " + chain(2990, "1", "+") + "; }\n");
  EXPECT_DOUBLE_EQ(sum["objective_value"].as_float(), 2990.0);
}

TEST(SturdyCompile, ManyNegationsInARowSolveRight) {
  for (int n : {99, 100, 150}) {
    SCOPED_TRACE(n);
    // b is 0, so the premise holds exactly when the number of '!' is odd.
    mavrek::Value r = solve_text("dvar boolean b;\ndvar float+ x;\nminimize x;\nsubject to {\n  " +
                                 std::string(n, '!') + "(b == 1) => x >= 1;\n  b == 0;\n}\n");
    EXPECT_EQ(r["status"].as_str(), "OPTIMAL");
    // With 99 marks the premise holds and x must reach 1. With 100 or 150 it fails, and x can stay
    // at 0.
    EXPECT_DOUBLE_EQ(r["objective_value"].as_float(), n % 2 ? 1.0 : 0.0);
  }
}

TEST(SturdyCompile, ManyNegationsOfDataAndInFiltersSolveRight) {
  for (int n : {120, 121}) {
    SCOPED_TRACE(n);
    const std::string nots(n, '!');
    // An even run is the value itself: x >= 1, and the filter keeps i = 2.
    mavrek::Value data = solve_text("dvar float+ x;\nminimize x;\nsubject to { x >= " + nots + "1; }\n");
    // An odd run turns 1 into false, so the bound is x >= 0 and the minimum is 0.
    EXPECT_DOUBLE_EQ(data["objective_value"].as_float(), n % 2 ? 0.0 : 1.0);
    mavrek::Value filter =
        solve_text("dvar float+ x;\nminimize x;\nsubject to { forall(i in 1..2 : " + nots + "(i > 1)) x >= i; }\n");
    // An odd run keeps only i = 1, where !(1 > 1) is true, giving a minimum of 1. An even run
    // gives 2.
    EXPECT_DOUBLE_EQ(filter["objective_value"].as_float(), n % 2 ? 1.0 : 2.0);
  }
}

// Each case asks for more than 100000000 elements, in a forall, a sum, an inline variable range or
// a named range. Each must be refused at compile time with a message naming the range and its
// bounds. Ranges are inclusive: 0..200000000 has 200000001 elements.
TEST(SturdyCompile, HugeLoopsAreRefusedNamingTheRange) {
  struct Case {
    std::string model, data, says;
  } cases[] = {
      {"range R = 1..1000000000000;\ndvar float+ x;\nminimize x;\nsubject to { forall(i in R) x >= i; }\n", "",
       "The forall over range 'R' (1..1000000000000) has 1000000000000 elements"},
      {"dvar float+ x;\nminimize x;\nsubject to { x >= sum(i in 0..200000000) i; }\n", "",
       "The sum over a range (0..200000000) has 200000001 elements"},
      {"int n = ...;\ndvar float+ x[1..n];\nminimize x[1];\n", "n = 1000000000000;\n",
       "The index range of variable 'x' (1..1000000000000)"},
      {"int n = ...;\nrange R = 1..n;\ndvar float+ x[R];\nminimize x[1];\n", "n = 100000001;\n",
       "Variable 'x' over range 'R' (1..100000001)"},
  };
  for (const auto& c : cases) {
    // An empty data string in a case means no data is passed at all.
    Failure f = compile_failure(c.model, c.data.empty() ? std::nullopt : std::optional<std::string>(c.data));
    EXPECT_EQ(f.kind, "SemanticError") << c.says;
    EXPECT_THAT(f.message, HasSubstr(c.says));
    EXPECT_THAT(f.message, HasSubstr("more than the 100000000"));
  }
  // At the limit: written (a loop the script runs, not refused here).
  EXPECT_NO_THROW(mavrek::OPLCompiler().compile_model(
      "dvar float+ x;\nminimize x;\nsubject to { x >= sum(i in 1..100000000) 0 * i; }\n", std::nullopt, "scipy"));
}

TEST(SturdyCompile, ExtremeDataReadsOrIsRefusedByName) {
  const std::string model = "int a = ...;\ndvar float x;\nminimize x;\nsubject to { x >= a; }\n";
  // -9223372036854775808 is the lowest 64-bit integer. It equals -2^63, which a double holds
  // exactly, so EXPECT_DOUBLE_EQ can compare it.
  mavrek::Value lowest = solve_text(model, "a = -9223372036854775808;\n");
  EXPECT_EQ(lowest["status"].as_str(), "OPTIMAL");
  EXPECT_DOUBLE_EQ(lowest["objective_value"].as_float(), -9223372036854775808.0);
  // Written in the model, the same number reads too.
  mavrek::Value in_model = solve_text(
      "int a = -9223372036854775808;\ndvar float x;\nminimize x;\n"
      "subject to { x >= a; x >= -9223372036854775808; }\n");
  EXPECT_EQ(in_model["status"].as_str(), "OPTIMAL");
  EXPECT_DOUBLE_EQ(in_model["objective_value"].as_float(), -9223372036854775808.0);

  const std::string floats = "float c[1..2] = ...;\ndvar float+ x;\nminimize c[2] * x;\nsubject to { x >= 1; }\n";
  // 1e400 and -1e999 exceed the double range and read as inf and -inf. Compilation must refuse
  // them, naming the data item.
  Failure inf = compile_failure(floats, "c = [1, 1e400];\n");
  EXPECT_EQ(inf.kind, "SemanticError");
  EXPECT_THAT(inf.message, HasSubstr("Data item 'c' holds inf, which is not a finite number"));
  EXPECT_THAT(compile_failure(floats, "c = [1, -1e999];\n").message, HasSubstr("'c' holds -inf"));
}

// A subscript computed in a loop that falls outside the declared indices is
// only known while the script runs: the error names the container and the
// index, for a variable and for data alike.
TEST(SturdyCompile, LoopSubscriptsOutsideTheirRangeNameTheContainerAndIndex) {
  // In both cases r or i runs over 1..3 but the subscript adds 1, so the last iteration asks for
  // index 4.
  const struct {
    const char* model;
    const char* data;
    const char* message;
  } cases[] = {
      {"range R = 1..3;\ndvar float+ x[R];\nminimize sum(i in R) x[i];\n"
       "subject to { forall(r in R) x[r+1] >= 1; }",
       "", "'x' has no item at index 4: the index is outside the range or set 'x' is declared over."},
      {"range R = 1..3;\nfloat c[R] = ...;\ndvar float+ x[R];\nminimize sum(i in R) c[i+1] * x[i];\n"
       "subject to { forall(r in R) x[r] >= 1; }",
       "c = [1, 2, 3];", "'c' has no item at index 4: the index is outside the range or set 'c' is declared over."},
  };
  for (const auto& c : cases) {
    try {
      // Compilation succeeds here. The KeyError only comes when the generated script runs.
      solve_text(c.model, std::string(c.data));
      ADD_FAILURE() << "solved: " << c.model;
    } catch (const mavrek::Exception& e) {
      EXPECT_STREQ(e.kind(), "KeyError");
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// A named pipe, /dev/zero and a directory are each given as the model or the data. An open of a
// FIFO for reading blocks until a writer appears, and /dev/zero never ends. So the regular-file
// check has to come before any read, or these cases would hang.
TEST(SturdyCompile, SpecialFilesAsModelOrDataAreRefusedAtOnce) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ostrel_special_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "pipe.mod";
  // mode 0600 creates the pipe readable and writable by the owner only, and the ASSERT stops the
  // test if it cannot be made.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path model = dir / "m.mod";
  std::ofstream(model) << "dvar float+ x;\nminimize x;\n";
  struct Case {
    std::string model, data, says;
  } cases[] = {
      {fifo.string(), "", "OSError: not a regular file (a named pipe): '" + fifo.string() + "'"},
      {"/dev/zero", "", "OSError: not a regular file (a character device): '/dev/zero'"},
      {dir.string(), "", "IsADirectoryError: [Errno 21] Is a directory: '" + dir.string() + "'"},
      {model.string(), fifo.string(), "OSError: not a regular file (a named pipe)"},
      {model.string(), "/dev/zero", "OSError: not a regular file (a character device)"},
      {model.string(), dir.string(), "IsADirectoryError"},
  };
  for (const auto& c : cases) {
    try {
      mavrek::solve_run(c.model, c.data, "scipy");
      ADD_FAILURE() << "solved " << c.model << " " << c.data;
    } catch (const mavrek::Exception& e) {
      EXPECT_THAT(e.display(), HasSubstr(c.says));
    }
  }
  // Removes the pipe, the model file and the scratch directory after all cases.
  fs::remove_all(dir);
}

}  // namespace
