// The session file read in the background at start-up begins only once the
// window is drawn; whatever needs the sessions sooner reads the file there
// and then (needs a display).
#include <gmock/gmock.h>

#include "mavrek/base/text_file.h"
#include "ostrel_studio/window_fixture.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::SizeIs;

class SessionRestoreStartTest : public WindowTest {
 protected:
  RAZAZU& make_background() {
    RazazuOptions o = options();
    o.background_session_file = true;
    return make_unstarted(std::move(o));
  }
  // The window as constructed, its background read not yet begun.
  RAZAZU& make_unstarted(RazazuOptions o) {
    win_ = std::make_unique<RAZAZU>(app(), std::move(o));
    return *win_;
  }
  void write_history() {
    RAZAZU& w = make();
    w._clear_output("Solve: a");
    w._clear_output("Solve: b");
    w.flush_session_save();
    restart_app();
  }
};

TEST_F(SessionRestoreStartTest, ASaveBeforeTheFirstIdleTurnKeepsTheHistory) {
  write_history();
  RAZAZU& w = make_background();
  ASSERT_FALSE(w._pending_session_restore->started);
  // A save asked for before the read began reads the file first, so it
  // writes the history back rather than an empty list.
  w._save_session();
  w.flush_session_save();
  EXPECT_THAT(w._output_session_ids, SizeIs(2));
  restart_app();
  RAZAZU& again = make();
  EXPECT_THAT(again._output_session_ids, SizeIs(2));
}

// Tk draws the new window in the event loop's first idle turn; the read
// starts from the first timer after it, not in it.
TEST_F(SessionRestoreStartTest, TheReadBeginsOnceTheWindowIsDrawn) {
  write_history();
  RAZAZU& w = make_background();
  ASSERT_TRUE(w._pending_session_restore);
  EXPECT_FALSE(w._pending_session_restore->started);
  sched_->run_idle();
  EXPECT_FALSE(w._pending_session_restore->started);
  sched_->advance(0);
  EXPECT_TRUE(w._pending_session_restore->started);
  w._finish_session_restore();
  EXPECT_THAT(w._output_session_ids, SizeIs(2));
}

TEST_F(SessionRestoreStartTest, AWindowClosedBeforeTheReadBeganLeavesTheFileAsItWas) {
  write_history();
  const std::string before = mavrek::read_text_file(dir_ / ".mavrek_session");
  make_background();
  win_.reset();
  EXPECT_EQ(mavrek::read_text_file(dir_ / ".mavrek_session"), before);
}

}  // namespace
}  // namespace ostrel::studio::testing
