// The session file read in the background at start-up begins only once the
// window is drawn; whatever needs the sessions sooner reads the file there
// and then (needs a display).
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "mavrek/base/logging.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/window_fixture.h"
#include "support/thread_start_limit.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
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
  // A history of `count` sessions, each with a snapshot of about
  // `snapshot_bytes`, whose editors had m.mod and d.dat open.
  void write_large_history(int count, std::size_t snapshot_bytes) {
    std::ofstream(dir_ / "m.mod", std::ios::binary) << "dvar int x;\nmaximize x;\n";
    std::ofstream(dir_ / "d.dat", std::ios::binary) << "n = 4;\n";
    OutputSessionStore store;
    auto t = std::chrono::system_clock::now() - std::chrono::hours(8);
    for (int k = 0; k < count; ++k) {
      t += std::chrono::minutes(20);
      auto opened = store.open("Solve: run " + std::to_string(k), t);
      store.record_artifacts(opened.id, "dvar int x;", std::string(snapshot_bytes, 'a' + k % 26));
      store._current_output_session_id = store._viewing_output_session_id = opened.id;
    }
    write_session_file(dir_ / std::string(SESSION_FILE_NAME),
                       session_file_bytes(session_document(store, (dir_ / "m.mod").string(), (dir_ / "d.dat").string(),
                                                           std::chrono::system_clock::now())),
                       mavrek::logging::Logger::get("session_restore_start_test"));
  }
  // The event loop's turns until the window, shown, has handed the read to
  // its worker; the restore has not landed yet.
  void show_until_the_read_begins(RAZAZU& w) {
    // Followed through its own record: the window lets go of it once it lands.
    const std::shared_ptr<SessionRestore> restore = w._pending_session_restore;
    ASSERT_TRUE(restore);
    for (int turn = 0; turn < 4 && !restore->started; ++turn) {
      sched_->run_idle();
      sched_->advance(0);
    }
    ASSERT_TRUE(restore->started);
    ASSERT_TRUE(w._pending_session_restore) << "the restore landed before the read was seen to begin";
  }
  // Lets the worker's read land as the event loop would take it in.
  void let_the_restore_land(RAZAZU& w) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w._pending_session_restore && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sched_->run_posted();
    }
    ASSERT_FALSE(w._pending_session_restore) << "the restore never landed";
  }
  std::vector<std::string> rows(RAZAZU& w) { return w.request_listbox.call("get", 0, "end").string_list(); }
};

// What is typed, and a session opened, before the start-up restore lands
// stays: an editor changed meanwhile keeps its text (the other gets its
// file back), and a session opened meanwhile stays on top of the history
// and keeps taking its output.
TEST_F(SessionRestoreStartTest, NothingDoneBeforeTheRestoreLandsIsLost) {
  write_large_history(20, 500'000);
  for (const bool open_a_session : {false, true}) {
    SCOPED_TRACE(open_a_session ? "a session opened meanwhile" : "typed only");
    restart_app();
    RAZAZU& w = make_unstarted(options());
    app().update();
    show_until_the_read_begins(w);
    press_key(w.model_text, "<KeyPress-t>");
    press_key(w.model_text, "<KeyPress-y>");
    ASSERT_TRUE(w._pending_session_restore) << "the restore landed before the keys";
    std::optional<std::string> opened;
    if (open_a_session) {
      w.export_model();  // opens its session, then fails to compile "ty"
      opened = w._current_output_session_id;
      ASSERT_TRUE(opened);
    }
    let_the_restore_land(w);

    EXPECT_EQ(app().text_get(w.model_text), "ty");
    EXPECT_EQ(w.model_file, std::nullopt);
    EXPECT_EQ(w.editor_notebook.call("tab", w.model_frame, "-text").str(), "Model");
    if (open_a_session) {
      // The command worked on the editors as they were shown: neither changes under it.
      EXPECT_EQ(app().text_get(w.data_text), "");
      EXPECT_EQ(w.data_file, std::nullopt);
      ASSERT_THAT(rows(w), SizeIs(21));
      EXPECT_EQ(w._output_session_ids.front(), *opened);
      EXPECT_EQ(w._current_output_session_id, opened);
      EXPECT_EQ(w.request_listbox.call("curselection").string_list(), std::vector<std::string>{"0"});
      EXPECT_THAT(w.output_store().transcript(*opened), ::testing::StartsWith("Export model...\n"));
      w._append_output("later\n");
      EXPECT_THAT(w.output_store().transcript(*opened), ::testing::EndsWith("later\n"));
    } else {
      EXPECT_EQ(app().text_get(w.data_text), "n = 4;\n");
      EXPECT_EQ(w.data_file, (dir_ / "d.dat").string());
      EXPECT_FALSE(w._editor_changed(w.data_text));
      EXPECT_THAT(rows(w), SizeIs(20));
    }
    settle_session_file();
    const SessionJson saved = SessionJson::parse(mavrek::read_text_file(dir_ / std::string(SESSION_FILE_NAME)));
    EXPECT_EQ(saved["output_session_ids"].size(), open_a_session ? 21u : 20u);
    // The next start begins from the same history.
    write_large_history(20, 500'000);
  }
}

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
  const std::shared_ptr<SessionRestore> restore = w._pending_session_restore;
  ASSERT_TRUE(restore);
  EXPECT_FALSE(restore->started);
  sched_->run_idle();
  EXPECT_FALSE(restore->started);
  // The worker's hand-back can land in the same turn as the timer that began
  // the read, and the window then lets go of its pending restore: here it
  // always does, through a timer that follows each of the turn's timers
  // until the read has begun.
  std::function<void(int)> land_once_begun = [&](int timers_left) {
    if (restore->started) return let_the_restore_land(w);
    if (timers_left > 0) sched_->after(0, [&, timers_left] { land_once_begun(timers_left - 1); });
  };
  sched_->after(0, [&] { land_once_begun(4); });
  sched_->advance(0);
  EXPECT_TRUE(restore->started);
  EXPECT_FALSE(w._pending_session_restore);
  EXPECT_THAT(w._output_session_ids, SizeIs(2));
}

// A read at start that finds no thread to read on is done there and then:
// the history lands and nothing is left pending.
TEST_F(SessionRestoreStartTest, AReadWithNoThreadToReadOnLandsAtOnce) {
  write_history();
  RAZAZU& w = make_background();
  {
    ostrel::testing::ThreadStartLimit no_threads;
    w._start_session_read();
  }
  EXPECT_FALSE(w._pending_session_restore);
  EXPECT_THAT(w._output_session_ids, SizeIs(2));
  EXPECT_THAT(rows(w), SizeIs(2));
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
