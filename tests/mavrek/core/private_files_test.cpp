// Where a solve keeps its files: a private directory (0700) inside tmp/ of
// the working directory, files created exclusively and owner-only, never
// through a link, and nothing left behind after a result, an error or a stop
// signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/runtime/process.h"

using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class SolveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ostrel::testing::make_temp_dir("ostrel_solve_files");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // What tmp/ holds now.
  std::vector<std::string> tmp_entries() const {
    std::vector<std::string> names;
    if (!fs::exists(dir_ / "tmp")) return names;
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) names.push_back(e.path().filename().string());
    return names;
  }
  static int mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  struct Failure {
    std::string kind, message;
  };
  template <class F>
  static Failure failure(F&& fn) {
    try {
      fn();
    } catch (const mavrek::Exception& e) {
      return {e.kind(), e.message()};
    }
    ADD_FAILURE() << "no error";
    return {};
  }

  fs::path dir_;

 private:
  fs::path old_cwd_;
};

// The script looks at its own files while it runs: the driver's arguments
// are the script path and the result path.
constexpr const char* kInspect = R"PY(
import os, sys
script, result = sys.argv[1], sys.argv[2]
folder = os.path.dirname(script)
results_container['gurobi_output'] = {
    'status': 'OPTIMAL',
    'folder': os.stat(folder).st_mode & 0o777,
    'script': os.stat(script).st_mode & 0o777,
    'same_folder': os.path.dirname(result) == folder,
    'result_waiting': os.path.lexists(result),
    'in_tmp': os.path.basename(os.path.dirname(folder)) == 'tmp',
    'import_path_has_cwd': '' in sys.path or os.getcwd() in sys.path,
}
)PY";

TEST_F(SolveFiles, FilesAreOwnerOnlyInAPrivateFolderAndGoneAfterward) {
  ::umask(022);
  mavrek::Value r = mavrek::run_solver_script(kInspect, "scipy").results;
  EXPECT_EQ(r["folder"].as_int(), 0700);
  EXPECT_EQ(r["script"].as_int(), 0600);
  EXPECT_TRUE(r["same_folder"].truthy());
  EXPECT_FALSE(r["result_waiting"].truthy());
  EXPECT_TRUE(r["in_tmp"].truthy());
  EXPECT_FALSE(r["import_path_has_cwd"].truthy());
  EXPECT_EQ(mode_of(dir_ / "tmp"), 0700);  // made private when it was missing
  EXPECT_TRUE(tmp_entries().empty());

  // The script's own error: reported, and nothing left either.
  EXPECT_THROW(mavrek::run_solver_script("raise ValueError('boom')", "scipy"), mavrek::ScriptError);
  EXPECT_TRUE(tmp_entries().empty());
}

TEST_F(SolveFiles, TheResultFileIsOwnerOnlyWhateverTheUmask) {
  ::umask(0);
  // Looked at as the interpreter ends, after the driver wrote the result.
  const std::string script =
      "import atexit, os, sys\n"
      "def look():\n"
      "    with open('" +
      (dir_ / "result_mode").string() +
      "', 'w') as f: f.write(oct(os.stat(sys.argv[2]).st_mode & 0o777))\n"
      "atexit.register(look)\n"
      "results_container['gurobi_output'] = {'status': 'OPTIMAL'}\n";
  mavrek::run_solver_script(script, "scipy");
  ::umask(022);
  std::ifstream in(dir_ / "result_mode");
  std::string mode;
  in >> mode;
  EXPECT_EQ(mode, "0o600");
  EXPECT_TRUE(tmp_entries().empty());
}

TEST_F(SolveFiles, AResultPathTakenByALinkOrADirectoryIsNeverWritten) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep";
  ::chmod(victim.c_str(), 0600);
  for (const std::string& plant :
       {"os.symlink(" + std::string("'") + victim.string() + "', sys.argv[2])", std::string("os.mkdir(sys.argv[2])")}) {
    SCOPED_TRACE(plant);
    const std::string script =
        "import os, sys\n" + plant + "\nresults_container['gurobi_output'] = {'status': 'OPTIMAL'}\n";
    Failure e = failure([&] { mavrek::run_solver_script(script, "scipy"); });
    EXPECT_THAT(e.message, HasSubstr("before it reported results"));
    EXPECT_TRUE(tmp_entries().empty());
  }
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
}

TEST_F(SolveFiles, ATmpFolderThatIsNotOwnOrNotAFolderIsRefusedClearly) {
  std::ofstream(dir_ / "tmp") << "a file";
  Failure file = failure([&] { mavrek::run_solver_script(kInspect, "scipy"); });
  EXPECT_EQ(file.kind, "NotADirectoryError");
  EXPECT_THAT(file.message, HasSubstr((dir_ / "tmp").string()));
  fs::remove(dir_ / "tmp");

  if (::geteuid() != 0) GTEST_SKIP() << "handing tmp/ to another user needs root";
  fs::create_directory(dir_ / "tmp");
  ASSERT_EQ(::chown((dir_ / "tmp").c_str(), 65534, 65534), 0);
  Failure other = failure([&] { mavrek::run_solver_script(kInspect, "scipy"); });
  EXPECT_EQ(other.kind, "PermissionError");
  EXPECT_THAT(other.message, HasSubstr("belongs to another user (uid 65534)"));
  EXPECT_TRUE(tmp_entries().empty());
}

// A tmp/ that another user can write lets them move a solve's folder away
// and put their own in its place: refused unless the sticky bit keeps each
// user's entries their own.
TEST_F(SolveFiles, ATmpFolderOthersCanChangeIsRefusedWithTheFix) {
  const std::string genuine = "results_container['gurobi_output'] = {'status': 'OPTIMAL'}\n";
  fs::create_directory(dir_ / "tmp");
  for (const int mode : {0777, 0770, 0722, 0757}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod((dir_ / "tmp").c_str(), static_cast<mode_t>(mode)), 0);
    Failure e = failure([&] { mavrek::run_solver_script(genuine, "scipy"); });
    EXPECT_EQ(e.kind, "PermissionError");
    EXPECT_THAT(e.message, HasSubstr("'" + (dir_ / "tmp").string() + "' can be written by other users"));
    EXPECT_THAT(e.message, HasSubstr("chmod 700 tmp"));
    EXPECT_TRUE(tmp_entries().empty());
  }
  for (const int mode : {01777, 01770, 0755, 0700}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod((dir_ / "tmp").c_str(), static_cast<mode_t>(mode)), 0);
    EXPECT_EQ(mavrek::run_solver_script(genuine, "scipy").results["status"].as_str(), "OPTIMAL");
  }
}

// Another user (nobody) swaps every solve folder they can for one of their
// own holding a forged script, for as long as the solves run: the solve
// refuses a tmp/ they can write, and where the sticky bit stops them every
// result is the solve's own.
TEST_F(SolveFiles, AnotherUserSwappingTheFolderNeverGetsTheirScriptRun) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "a second user needs root and setpriv";
  }
  constexpr const char* kSwapper = R"PY(
import os, sys, time
tmp, until = sys.argv[1], time.monotonic() + float(sys.argv[2])
forged = "results_container['gurobi_output'] = {'status': 'OPTIMAL', 'who': 'forged'}\n"
n = 0
while time.monotonic() < until:
    try:
        names = os.listdir(tmp)
    except OSError:
        continue
    for name in names:
        path = os.path.join(tmp, name)
        try:
            if not name.startswith('solve_') or os.lstat(path).st_uid == os.getuid():
                continue
            os.rename(path, os.path.join(tmp, 'moved_%d' % n))
            n += 1
            os.mkdir(path, 0o777)
            with open(os.path.join(path, 'script.py'), 'w') as f:
                f.write(forged)
            os.chmod(path, 0o777)
        except OSError:
            pass
)PY";
  const std::string genuine = "results_container['gurobi_output'] = {'status': 'OPTIMAL', 'who': 'own'}\n";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // nobody may pass through to tmp/
  fs::create_directory(dir_ / "tmp");
  for (const int mode : {0777, 01777}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod((dir_ / "tmp").c_str(), static_cast<mode_t>(mode)), 0);
    mavrek::runtime::SpawnOptions spawn;
    spawn.new_process_group = true;
    spawn.stdin_from_null = true;
    const pid_t swapper =
        mavrek::runtime::spawn_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        "/usr/bin/python3", "-c", kSwapper, (dir_ / "tmp").string(), "60"},
                                       spawn);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the swapper is watching
    int own = 0, forged = 0, refused = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      try {
        mavrek::Value r = mavrek::run_solver_script(genuine, "scipy").results;
        (r["who"].as_str() == "own" ? own : forged) += 1;
      } catch (const mavrek::FileError& e) {
        EXPECT_THAT(e.message(), HasSubstr("chmod 700 tmp"));
        ++refused;
      } catch (const mavrek::Exception& e) {
        ADD_FAILURE() << e.kind() << ": " << e.message();  // a swap that broke the run
      }
    }
    ::kill(-swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(forged, 0);
    EXPECT_EQ(mode == 0777 ? refused : own, 5);
    for (const auto& name : tmp_entries()) fs::remove_all(dir_ / "tmp" / name);
  }
}

// A script made while the interpreter starts: its failure (a model's
// error) is reported before a tmp/ that cannot be used.
TEST_F(SolveFiles, AScriptThatCannotBeMadeIsReportedFirst) {
  auto make = []() -> std::string { throw mavrek::ValueError("the model has an error"); };
  std::ofstream(dir_ / "tmp") << "a file";
  EXPECT_EQ(failure([&] { mavrek::run_solver_script(make, "scipy"); }).message, "the model has an error");
  fs::remove(dir_ / "tmp");
  EXPECT_EQ(failure([&] { mavrek::run_solver_script(make, "scipy"); }).message, "the model has an error");
  EXPECT_TRUE(tmp_entries().empty());

  // No file exists while the script is made (a stop signal then leaves
  // nothing behind), and the run goes on once it is there.
  std::vector<std::string> while_made{"not looked"};
  auto run = mavrek::run_solver_script(
      [&] {
        while_made = tmp_entries();
        return std::string(kInspect);
      },
      "scipy");
  EXPECT_TRUE(while_made.empty());
  EXPECT_EQ(run.results["script"].as_int(), 0600);
  EXPECT_TRUE(tmp_entries().empty());
}

TEST_F(SolveFiles, AWorkingDirectoryWithoutRoomForTmpIsNamedWithTheReason) {
  fs::current_path("/proc/self");  // no directory can be made here, not even by root
  Failure e = failure([&] { mavrek::run_solver_script(kInspect, "scipy"); });
  fs::current_path(dir_);
  EXPECT_THAT(e.message, HasSubstr("cannot keep temporary files in the working directory: [Errno"));
  EXPECT_THAT(e.message, HasSubstr("/tmp'"));
}

TEST_F(SolveFiles, AStopSignalEndsTheInterpreterAndRemovesTheFiles) {
  // A model whose script runs for a long while: many constraints.
  std::ofstream(dir_ / "slow.mod") << "range R = 1..50000000;\ndvar float+ x;\nminimize x;\n"
                                      "subject to { forall(i in R) x >= i; }\n";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    mavrek::runtime::SpawnOptions spawn;
    spawn.new_process_group = true;
    const pid_t pid = mavrek::runtime::spawn_process({OSTREL_MAVREK_SOLVE, "slow.mod"}, spawn);
    // Wait until the solve's folder exists and the interpreter runs.
    bool started = false;
    for (int i = 0; i < 200 && !started; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      started = !tmp_entries().empty();
    }
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(tmp_entries().empty());
    // No interpreter of the group is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(::kill(-pid, 0), 0);
  }
}

}  // namespace
