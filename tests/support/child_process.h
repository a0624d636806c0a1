// Runs this test binary again in a child role and collects what it printed.
//   auto r = run_self_in_role("probe", {"a", "b"});
//   EXPECT_EQ(r.exit_code, 0); EXPECT_EQ(r.out, "...");
// Register the role in the test source with a static
// ostrel::tk::ChildRoleRegistration.
#pragma once

#include <string>
#include <vector>

namespace ostrel::testing {

struct ChildResult {
  int exit_code = -1;  // -1: killed by a signal or not started
  std::string out;     // stdout
  std::string err;     // stderr
};

ChildResult run_self_in_role(const std::string& role, const std::vector<std::string>& args = {});

// Runs any program (no shell) and collects its output.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args);

// The id of a process that has ended (a forked child, waited for): a writer
// that no longer runs.
long ended_process_id();

}  // namespace ostrel::testing
