#include "ostrel_studio/tk/child_role.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "support/child_process.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/scheduler.h"

namespace ostrel::tk {
namespace {

// Runs in the child: tells whether Tk was ever started in it and echoes
// its arguments one per line.
const ChildRoleRegistration kProbe("tk-probe", [](std::span<char* const> args) {
  std::cout << (App::tk_ever_started() ? "tk started" : "no tk") << "\n";
  for (char* a : args) std::cout << a << "\n";
  return 7;
});

const ChildRoleRegistration kThrows("tk-throws",
                                    [](std::span<char* const>) -> int { throw std::out_of_range("no such entry"); });

// Ends with a worker thread still blocked and a static destructor that
// must not run: exit_now leaves at once, output flushed.
struct MustNotRunAtExit {
  bool armed = false;
  ~MustNotRunAtExit() {
    if (armed) std::abort();
  }
};
MustNotRunAtExit g_must_not_run;

const ChildRoleRegistration kExitNow("tk-exit-now", [](std::span<char* const>) -> int {
  g_must_not_run.armed = true;
  static std::mutex never;
  never.lock();
  run_detached([] { never.lock(); });  // blocks forever
  std::cout << "bye";                  // no newline, no flush
  exit_now(3);
});

TEST(ChildRole, MarkerRunsTheEntryBeforeTestsAndWithoutTk) {
  auto r = testing::run_self_in_role("tk-probe", {"a b", "[exec touch x]", ""});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "no tk\na b\n[exec touch x]\n\n");
  EXPECT_EQ(r.out.find("[=========="), std::string::npos);  // no test run
}

TEST(ChildRole, FailuresGiveExitCodesAndOneLine) {
  struct Case {
    std::vector<std::string> argv;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {child_role_argv("tk-throws"), 1, "std::out_of_range: no such entry\n"},
      {child_role_argv("no-such-role"), 2, "child role: unknown role \"no-such-role\"\n"},
      {{std::string(kChildRoleMarker)}, 2, "child role: missing role name\n"},
  };
  for (const Case& c : cases) {
    auto r = testing::run_program("/proc/self/exe", c.argv);
    EXPECT_EQ(r.exit_code, c.code) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ChildRole, ExitNowLeavesWithoutJoiningWorkersOrRunningDestructors) {
  auto r = testing::run_self_in_role("tk-exit-now");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "bye");
}

TEST(ChildRole, WithoutTheMarkerNothingIsDispatched) {
  std::string prog = "prog", other = "--gtest_filter=x";
  char* argv[] = {prog.data(), other.data(), nullptr};
  EXPECT_FALSE(dispatch_child_role(2, argv).has_value());
  EXPECT_FALSE(dispatch_child_role(1, argv).has_value());
}

}  // namespace
}  // namespace ostrel::tk
