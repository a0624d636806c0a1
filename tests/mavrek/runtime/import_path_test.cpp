// What the interpreter may import: never Python files lying in the working
// directory, and never an interpreter taken from an empty or relative PATH
// entry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "mavrek/runtime/interpreter_probe.h"

namespace rt = mavrek::runtime;
namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh working directory holding planted files that
// leave a mark when they run.
class PlantedWorkingDirectory : public ::testing::Test {
 protected:
  // Moves into the temp directory before any probe, so the interpreter starts with the planted
  // files in its working directory. It also points XDG_CACHE_HOME there and resets the cache, so
  // no remembered answer from an earlier test or from the user's own cache lets a test skip the
  // probe.
  void SetUp() override {
    dir_ = ostrel::testing::make_temp_dir("ostrel_planted");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    // An unset variable leaves its optional empty, which TearDown uses to tell "restore" from
    // "unset".
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) old_cache_ = cache;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    rt::reset_interpreter_cache();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
    if (old_cache_) {
      ::setenv("XDG_CACHE_HOME", old_cache_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    // Resets again so an answer cached under the removed directory cannot reach later tests.
    rt::reset_interpreter_cache();
    fs::remove_all(dir_);
  }

  // A file whose running leaves `<name>.ran` beside it.
  void plant(const fs::path& file, const std::string& extra = "") {
    fs::create_directories(dir_ / file.parent_path());
    // The mark is written by absolute path, so it appears whatever the interpreter's working
    // directory is; extra runs after it. For example, plant("bin/python3") writes
    // dir_/bin/python3, which would create dir_/bin/python3.ran when run.
    std::ofstream(dir_ / file) << "open(" << '"' << (dir_ / file).string() << ".ran" << '"' << ", 'w').close()\n"
                               << extra;
  }
  bool ran(const fs::path& file) const {
    fs::path mark = dir_ / file;
    mark += ".ran";
    return fs::exists(mark);
  }

  fs::path dir_;

 private:
  fs::path old_cwd_;
  std::optional<std::string> old_path_, old_cache_;
};

TEST_F(PlantedWorkingDirectory, PythonFilesHereAreNeverImported) {
  plant("json.py");
  // Marks first and then raises, so a scipy import resolved from here would leave a mark and fail
  // the probe.
  plant("scipy.py", "raise ImportError('planted')\n");
  plant("gurobipy.py");
  auto run = rt::run_with_interpreter("scipy", "import json\nprint(json.dumps([1]))", {});
  EXPECT_EQ(run.process.stdout_text, "[1]\n");
  EXPECT_EQ(rt::probe_interpreter("scipy", {"/usr/bin/python3"}), "/usr/bin/python3");
  // The throw shows that the planted gurobipy.py did not satisfy the gurobi import check.
  EXPECT_THROW(rt::probe_interpreter("gurobi", {"/usr/bin/python3"}), rt::InterpreterNotFound);
  for (const char* file : {"json.py", "scipy.py", "gurobipy.py"}) EXPECT_FALSE(ran(file)) << file;
}

TEST_F(PlantedWorkingDirectory, EmptyAndRelativePathEntriesAreSkipped) {
  for (const char* file : {"python3", "bin/python3"}) {
    plant(file);
    // Rewrites the planted file as a shell wrapper that marks and then execs the real interpreter.
    // A run through it would still succeed, so only the mark and the reported interpreter reveal
    // which program was chosen.
    std::ofstream(dir_ / file) << "#!/bin/sh\ntouch '" << (dir_ / file).string()
                               << ".ran'\nexec /usr/bin/python3 \"$@\"\n";
    ::chmod((dir_ / file).c_str(), 0755);
  }
  // Covers a leading empty entry, a relative entry, ".", and trailing empty entries; in each case
  // only /usr/bin counts.
  for (const char* path : {":/usr/bin", "bin:/usr/bin", ".:/usr/bin", "/usr/bin::"}) {
    EXPECT_EQ(rt::interpreter_candidates(path), std::vector<std::string>{"/usr/bin/python3"}) << path;
  }
  ::setenv("PATH", ":bin:/usr/bin:/bin", 1);
  // The live PATH now holds an empty entry and a relative one that both resolve to the wrappers.
  auto run = rt::run_with_interpreter("scipy", "print('ok')", {});
  EXPECT_EQ(run.interpreter, "/usr/bin/python3");
  EXPECT_FALSE(ran("python3"));
  EXPECT_FALSE(ran("bin/python3"));
}

}  // namespace
