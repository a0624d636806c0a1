// Runs this test binary again in a child role and collects what it printed.
//   auto r = run_self_in_role("probe", {"a", "b"});
//   EXPECT_EQ(r.exit_code, 0); EXPECT_EQ(r.out, "...");
// Register the role in the test source with a static
// ostrel::tk::ChildRoleRegistration.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace ostrel::testing {

struct ChildResult {
  int exit_code = -1;   // -1: killed by a signal or not started
  int term_signal = 0;  // the signal that ended it, 0 when it exited
  std::string out;      // stdout
  std::string err;      // stderr
};

ChildResult run_self_in_role(const std::string& role, const std::vector<std::string>& args = {});

// Runs any program (no shell) and collects its output.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args);

// The child role that runs a program as a shell's `ulimit -f` would: its
// files limited to a number of bytes, SIGXFSZ at its default, in a given
// folder, and (when a file is named) its standard output into that file.
// What it starts keeps this process's id and descriptors (the solver pipe
// at descriptor 3 included), so it runs as well under start_solver_child:
//   run_self_in_role(kFileSizeLimitedRole,
//                    file_size_limited_args(200, dir, dir + "/out", program, {"--script"}));
inline constexpr const char* kFileSizeLimitedRole = "file_size_limited";
std::vector<std::string> file_size_limited_args(rlim_t bytes, const std::string& dir, const std::string& stdout_path,
                                                const std::string& program, const std::vector<std::string>& args);

// The id of a process that has ended (a forked child, waited for): a writer
// that no longer runs.
long ended_process_id();

}  // namespace ostrel::testing
