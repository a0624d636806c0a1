#include "mavrek/runtime/interpreter_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace rt = mavrek::runtime;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// A folder with a fake `python3` put first on PATH for the test's duration.
class FakePythonOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel_probe_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    rt::reset_interpreter_cache();
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    rt::reset_interpreter_cache();
    fs::remove_all(dir_);
  }
  // The fake exits with `code` whatever it is asked to import.
  std::string write_fake(int code) {
    fs::path fake = dir_ / "python3";
    std::ofstream(fake) << "#!/bin/sh\nexit " << code << "\n";
    ::chmod(fake.c_str(), 0755);
    return fake.string();
  }
  fs::path dir_;
  std::string old_path_;
};

}  // namespace

TEST_F(FakePythonOnPath, SkipsAPython3WithoutScipyForDebiansPython) {
  write_fake(1);
  EXPECT_EQ(rt::find_interpreter("scipy"), "/usr/bin/python3");
}

TEST_F(FakePythonOnPath, FirstCapableCandidateWinsAndIsRemembered) {
  std::string fake = write_fake(0);
  EXPECT_EQ(rt::find_interpreter("scipy"), fake);
  write_fake(1);  // no longer capable, but the answer for this PATH is kept
  EXPECT_EQ(rt::find_interpreter("scipy"), fake);
  rt::reset_interpreter_cache();
  EXPECT_EQ(rt::find_interpreter("scipy"), "/usr/bin/python3");
}

TEST_F(FakePythonOnPath, AnswerIsPerSearchPath) {
  std::string fake = write_fake(0);
  EXPECT_EQ(rt::find_interpreter("scipy"), fake);
  ::setenv("PATH", old_path_.c_str(), 1);
  EXPECT_NE(rt::find_interpreter("scipy"), fake);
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

TEST(InterpreterProbe, GurobiWithoutGurobipyPointsToHighs) {
  rt::reset_interpreter_cache();
  try {
    std::string found = rt::find_interpreter("gurobi");
    GTEST_SKIP() << "gurobipy is installed for " << found;
  } catch (const rt::InterpreterNotFound& e) {
    EXPECT_THAT(e.what(), HasSubstr("gurobipy is not installed"));
    EXPECT_THAT(e.what(), HasSubstr("Solver \u25b8 Scipy (HiGHS)"));
  }
}

TEST(InterpreterProbe, UnknownSolverIsRejected) {
  EXPECT_THROW(rt::find_interpreter("nosuchsolver"), std::invalid_argument);
}
