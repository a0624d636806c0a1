#include "mavrek/runtime/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using mavrek::runtime::ProcessOptions;
using mavrek::runtime::run_process;

TEST(RunProcess, CollectsExitCodeAndBothStreams) {
  auto r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text, "out\n");
  EXPECT_EQ(r.stderr_text, "err\n");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto r = run_process({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text.size(), 300000u);
  EXPECT_EQ(r.stderr_text.size(), 300000u);
}

TEST(RunProcess, ArgumentsAreNotInterpretedByAShell) {
  auto r = run_process({"printf", "%s|", "a b", "$(echo no)", ";rm"});
  EXPECT_EQ(r.stdout_text, "a b|$(echo no)|;rm|");
}

TEST(RunProcess, EnvironmentOverridesAndRemovals) {
  ::setenv("OSTREL_PROCESS_TEST_GONE", "x", 1);
  ProcessOptions options;
  options.env["OSTREL_PROCESS_TEST_SET"] = "v1";
  options.env["OSTREL_PROCESS_TEST_GONE"] = std::nullopt;
  auto r = run_process({"sh", "-c", "echo \"$OSTREL_PROCESS_TEST_SET:${OSTREL_PROCESS_TEST_GONE-unset}\""}, options);
  EXPECT_EQ(r.stdout_text, "v1:unset\n");
}

TEST(RunProcess, TimeoutKillsTheChild) {
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto r = run_process({"sleep", "10"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_NE(r.term_signal, 0);
}

TEST(RunProcess, MissingProgramThrows) {
  EXPECT_THROW(run_process({"/nonexistent/ostrel-no-such-program"}), std::system_error);
}

// The child's input stays open while while_starting runs beside it, so a
// child that reads its input to the end sees what it made; when it fails,
// the child is ended at once and the failure goes on.
TEST(RunProcess, WhileStartingRunsBesideTheChildAndItsFailureEndsIt) {
  const std::string made = ::testing::TempDir() + "ostrel_while_starting.txt";
  std::filesystem::remove(made);
  ProcessOptions options;
  options.while_starting = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the child is waiting by now
    std::ofstream(made) << "made";
  };
  auto r = run_process({"sh", "-c", "cat >/dev/null; cat \"$0\"", made}, options);
  EXPECT_EQ(r.stdout_text, "made");
  std::filesystem::remove(made);

  options.while_starting = [] { throw std::runtime_error("nothing to give"); };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_process({"sh", "-c", "cat >/dev/null; sleep 30"}, options), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// What spawn_process gives the child, as the child reports it: its working
// folder, its process group (its own, or the caller's), a descriptor passed
// on at a fixed number, and no other descriptor from close_from on.
TEST(SpawnProcess, TheChildGetsItsFolderGroupAndOnlyTheGivenDescriptors) {
  const std::filesystem::path dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
  const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int stray = ::fcntl(kept, F_DUPFD, 20);  // inherited unless closed
  ASSERT_GE(stray, 0);
  for (bool own_group : {true, false}) {
    SCOPED_TRACE(own_group);
    const std::string report = "spawn_report_" + std::to_string(::getpid());
    mavrek::runtime::SpawnOptions spawn;
    spawn.working_dir = dir.string();
    spawn.new_process_group = own_group;
    spawn.descriptors = {{kept, 3}};
    spawn.close_from = 4;
    const pid_t pid = mavrek::runtime::spawn_process(
        {"/bin/sh", "-c", "exec > " + report + "; pwd; cut -d' ' -f5 /proc/$$/stat; ls -v /proc/$$/fd"}, spawn);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream in(dir / report);
    std::string folder, group, fds;
    std::getline(in, folder);
    std::getline(in, group);
    // One number a line, listed with no pipe or redirection open in the
    // shell: those would show as descriptors of its own.
    for (std::string fd; std::getline(in, fd);) fds += fd + " ";
    std::filesystem::remove(dir / report);
    EXPECT_EQ(folder, dir.string());
    EXPECT_EQ(group, std::to_string(own_group ? pid : ::getpgrp()));
    EXPECT_EQ(fds, "0 1 2 3 ");
  }
  ::close(stray);
  ::close(kept);
}

namespace {
long resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / (1 << 20);
}
bool heap_marked_for_large_pages() {
  std::ifstream maps("/proc/self/smaps");
  for (std::string line; std::getline(maps, line);) {
    if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos) return true;
  }
  return false;
}
}  // namespace

// After use_large_heap_pages the heap serves large blocks and keeps what is
// freed until give_back_free_memory; where the kernel offers large pages on
// request, a stretch of the heap is marked for them before and after.
TEST(LargeHeapPages, FreedMemoryStaysUntilGivenBack) {
  mavrek::runtime::use_large_heap_pages();
  const long before = resident_mb();
  {
    std::vector<char> block(std::size_t{128} << 20, 'x');
    EXPECT_EQ(block.back(), 'x');
  }
  EXPECT_GE(resident_mb(), before + 100);  // kept for reuse
  mavrek::runtime::give_back_free_memory();
  EXPECT_LE(resident_mb(), before + 28);
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes((std::istreambuf_iterator<char>(enabled)), std::istreambuf_iterator<char>());
  if (modes.empty() || modes.find("[never]") != std::string::npos) GTEST_SKIP() << "no large pages here";
  EXPECT_TRUE(heap_marked_for_large_pages());
}
