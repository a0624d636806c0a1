/*
 * Checks ManualScheduler, whose timers fire only when a test calls advance, together with its idle
 * queue, posted work, cancellation and the reporting of exceptions thrown by callbacks. The last
 * test checks that ScopedMacosOverride forces is_macos and restores the previous answer when it
 * goes.
 */
#include "ostrel_studio/tk/scheduler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel_studio/tk/error.h"
#include "ostrel_studio/tk/platform.h"

namespace ostrel::tk {
namespace {

// Collects the callback error reports for one test by installing a sink for its lifetime.
struct CaptureReports {
  std::vector<std::string> reports;
  CaptureReports() {
    set_callback_error_sink([this](const std::string& r) { reports.push_back(r); });
  }
  // Clearing the sink keeps later tests from calling into this destroyed object.
  ~CaptureReports() { set_callback_error_sink(nullptr); }
};

TEST(ManualScheduler, FiresDueTimersInTimeThenSchedulingOrder) {
  ManualClock clock;
  ManualScheduler s(&clock);
  std::vector<std::string> log;
  const auto start = clock.monotonic();
  auto stamp = [&](std::string name) {
    return [&, name] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start);
      log.push_back(name + "@" + std::to_string(ms.count()));
    };
  };
  // Timers are queued out of order on purpose: a runs first by due time, and b before c because it
  // was scheduled first.
  s.after(100, stamp("b"));
  s.after(50, stamp("a"));
  s.after(100, stamp("c"));
  s.after(300, stamp("late"));
  s.after_idle(stamp("idle"));
  // The stamps show that the clock stands at each timer's due time while it fires, not at the 120
  // reached afterwards; late stays pending.
  s.advance(120);
  EXPECT_EQ(log, (std::vector<std::string>{"idle@0", "a@50", "b@100", "c@100"}));
  EXPECT_EQ(s.now_ms(), 120);
  EXPECT_EQ(s.pending_timers(), 1u);
}

TEST(ManualScheduler, CancelIsHarmlessForStaleIdsAndDebounceFiresOnce) {
  ManualScheduler s;
  int fired = 0;
  TimerId id = s.after(150, [&] { ++fired; });
  s.advance(100);
  s.cancel(id);  // the debounce pattern: cancel and reschedule on each edit
  id = s.after(150, [&] { ++fired; });
  EXPECT_EQ(s.remaining_ms(id), 150);
  // At 149 of 150 milliseconds nothing has fired yet; the next millisecond fires it.
  s.advance(149);
  EXPECT_EQ(fired, 0);
  s.advance(1);
  EXPECT_EQ(fired, 1);
  s.cancel(id);  // already fired
  s.cancel(id);  // twice
  s.cancel(kNoTimer);
  s.cancel(987654);  // never issued
  TimerId idle = s.after_idle([&] { fired += 10; });
  s.cancel(idle);
  s.run_idle();
  EXPECT_EQ(fired, 1);
}

TEST(ManualScheduler, IdleWorkQueuedByATimerRunsBeforeTheNextTimer) {
  ManualScheduler s;
  std::vector<int> log;
  s.after(10, [&] {
    log.push_back(1);
    // This idle work is queued during advance(20) and still runs before the timer due at 20.
    s.after_idle([&] { log.push_back(2); });
  });
  s.after(20, [&] { log.push_back(3); });
  s.advance(20);
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST(ManualScheduler, ThrowingTimerIsReportedAndLaterTimersStillRun) {
  CaptureReports capture;
  ManualScheduler s;
  bool later = false;
  s.after(1, [] { throw std::invalid_argument("bad tick"); });
  s.after(2, [&] { later = true; });
  // The reported text is the error's type and message under a fixed heading.
  s.advance(5);
  EXPECT_TRUE(later);
  ASSERT_EQ(capture.reports.size(), 1u);
  EXPECT_EQ(capture.reports[0], "Exception in Tk callback\nstd::invalid_argument: bad tick\n");
}

TEST(ManualScheduler, PostsRunInOrderAndAreRefusedAfterClose) {
  ManualScheduler s;
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(s.post([&got, i] { got.push_back(i); }));
  s.run_idle();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(s.post([&] { got.push_back(99); }));
  s.close();  // drops the pending one
  EXPECT_FALSE(s.post([&] { got.push_back(100); }));
  s.run_idle();
  EXPECT_EQ(got.size(), 5u);
}

TEST(Platform, IsMacosFollowsTheOverride) {
  const bool real = is_macos();
  {
    ScopedMacosOverride mac(true);
    EXPECT_TRUE(is_macos());
    {
      // Overrides nest: leaving the inner scope brings back the outer override, not the real
      // answer.
      ScopedMacosOverride other(false);
      EXPECT_FALSE(is_macos());
    }
    EXPECT_TRUE(is_macos());
  }
  EXPECT_EQ(is_macos(), real);
#ifndef __APPLE__
  // Away from Apple builds the real answer is false.
  EXPECT_FALSE(real);
#endif
}

}  // namespace
}  // namespace ostrel::tk
