// The session file without a window: its exact bytes, failing saves, the
// save/restore round trip, the repairs of the restore, files moved aside and
// files left as they are, the temporary sibling, a program killed while it
// saves, and windows in one folder keeping each other's sessions.
#include "ostrel_studio/sessions/session_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "support/address_space.h"
#include "support/another_user.h"
#include "support/child_process.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "mavrek/base/errors.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/scheduler.h"

using namespace ostrel::studio;
namespace fs = std::filesystem;
using mavrek::logging::CallbackHandler;
using mavrek::logging::Handler;
using mavrek::logging::Logger;
using mavrek::logging::LogRecord;

namespace {

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    dir = ostrel::testing::make_temp_dir("session_file");
    path = dir / ".mavrek_session";
    handler = std::make_shared<CallbackHandler>([this](const LogRecord& r) { logged.push_back(Handler::format(r)); });
    log.add_handler(handler);
  }
  void TearDown() override {
    log.remove_handler(handler);
    fs::remove_all(dir);
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> heads;
    for (const auto& text : logged) heads.push_back(text.substr(0, text.find('\n')));
    return heads;
  }
  std::vector<fs::path> corrupt_files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(entry.path());
    }
    return out;
  }

  fs::path dir, path;
  Logger& log = Logger::get("test.session_file");
  std::shared_ptr<CallbackHandler> handler;
  std::vector<std::string> logged;
  ostrel::tk::ManualClock clock;  // 2024-01-01 00:00:00 UTC
};

TEST_F(SessionFileTest, EmptyHistoryBytes) {
  OutputSessionStore store;
  EXPECT_EQ(session_file_bytes(
                session_document(store, std::nullopt, std::nullopt, clock.now() + std::chrono::microseconds(7))),
            "{\n"
            "  \"output_sessions\": {},\n"
            "  \"output_session_ids\": [],\n"
            "  \"output_session_display\": {},\n"
            "  \"output_session_label\": {},\n"
            "  \"output_session_timestamp\": {},\n"
            "  \"output_session_artifacts\": {},\n"
            "  \"current_output_session_id\": null,\n"
            "  \"viewing_output_session_id\": null,\n"
            "  \"model_file\": null,\n"
            "  \"data_file\": null,\n"
            "  \"saved_at\": \"2024-01-01T00:00:00.000007+00:00\"\n"
            "}");
}

TEST_F(SessionFileTest, TwoSessionsBytes) {
  OutputSessionStore store;
  auto solve = store.open("Solve: Solving model...", clock.now());
  auto exported = store.open("Export model...", clock.now() + std::chrono::milliseconds(1500));
  store.append("x\t=\x01 \xF0\x9F\x98\x80 \xE2\x80\xA2 \"q\\\n", solve.id);
  store.record_artifacts(solve.id, "", std::nullopt);
  store.record_artifacts(exported.id, std::nullopt, "d");
  store._current_output_session_id = solve.id;
  store._viewing_output_session_id = exported.id;
  const std::string expected =
      "{\n"
      "  \"output_sessions\": {\n"
      "    \"2024-01-01 00:00:00.000000\": \"Solve: Solving model...\\nx\\t=\\u0001 \xF0\x9F\x98\x80 \xE2\x80\xA2 "
      "\\\"q\\\\\\n\",\n"
      "    \"2024-01-01 00:00:01.500000\": \"Export model...\\n\"\n"
      "  },\n"
      "  \"output_session_ids\": [\n"
      "    \"2024-01-01 00:00:01.500000\",\n"
      "    \"2024-01-01 00:00:00.000000\"\n"
      "  ],\n"
      "  \"output_session_display\": {\n"
      "    \"2024-01-01 00:00:00.000000\": \"2024-01-01 00:00:00 \xE2\x80\xA2 Solve\",\n"
      "    \"2024-01-01 00:00:01.500000\": \"2024-01-01 00:00:01 \xE2\x80\xA2 Export\"\n"
      "  },\n"
      "  \"output_session_label\": {\n"
      "    \"2024-01-01 00:00:00.000000\": \"Solve\",\n"
      "    \"2024-01-01 00:00:01.500000\": \"Export\"\n"
      "  },\n"
      "  \"output_session_timestamp\": {\n"
      "    \"2024-01-01 00:00:00.000000\": \"2024-01-01 00:00:00\",\n"
      "    \"2024-01-01 00:00:01.500000\": \"2024-01-01 00:00:01\"\n"
      "  },\n"
      "  \"output_session_artifacts\": {\n"
      "    \"2024-01-01 00:00:00.000000\": {\n"
      "      \"model_text\": \"\"\n"
      "    },\n"
      "    \"2024-01-01 00:00:01.500000\": {\n"
      "      \"data_text\": \"d\"\n"
      "    }\n"
      "  },\n"
      "  \"current_output_session_id\": \"2024-01-01 00:00:00.000000\",\n"
      "  \"viewing_output_session_id\": \"2024-01-01 00:00:01.500000\",\n"
      "  \"model_file\": \"/m/\xC3\xA5.mod\",\n"
      "  \"data_file\": null,\n"
      "  \"saved_at\": \"2024-01-01T00:00:00+00:00\"\n"
      "}";
  std::string bytes = session_file_bytes(session_document(store, "/m/\xC3\xA5.mod", std::nullopt, clock.now()));
  EXPECT_EQ(bytes, expected);
  write_session_file(path, bytes, log);
  EXPECT_EQ(bytes_of(path), expected);
  EXPECT_FALSE(fs::exists(dir / ".mavrek_session.tmp"));
  EXPECT_TRUE(logged.empty());
}

// The names in the folder other than the session file itself.
std::vector<std::string> others_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != ".mavrek_session") names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST_F(SessionFileTest, AFailedSaveKeepsTheFileRemovesItsSiblingAndSaysWhy) {
  // The session file is a directory: the rename fails, logged once.
  fs::create_directories(path / "inside");
  SessionSaveResult result = write_session_file(path, "new", log);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.problem, "The sessions could not be saved to " + path.string() + " (Is a directory).");
  EXPECT_EQ(messages(), std::vector<std::string>{"Failed to save .mavrek_session"});
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_TRUE(others_in(dir).empty());
  fs::remove_all(path);

  // A disk that takes no more (here a file size limit): the file keeps its
  // old document and no sibling is left.
  put(path, "old");
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit limit {
      64, 64
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    SessionSaveResult r = write_session_file(path, std::string(4096, 'x'), Logger::get("test.session_file.child"));
    ::_exit(!r.saved && r.problem == "The sessions could not be saved to " + path.string() + " (File too large)." ? 0
                                                                                                                  : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(bytes_of(path), "old");
  EXPECT_TRUE(others_in(dir).empty());

  EXPECT_TRUE(write_session_file(path, "new", log).saved);
  EXPECT_EQ(bytes_of(path), "new");
  EXPECT_TRUE(others_in(dir).empty());
}

// Runs two child processes in `role` (writers "A" and "B" of `path`) and
// hands each read of the file to `poll` (nothing when it could not be opened)
// until both have ended; gives their exit codes.
std::vector<int> watch_two_writers(const std::string& role, const fs::path& path,
                                   const std::function<void(const std::optional<std::string>&)>& poll) {
  std::atomic<int> running{2};
  std::vector<std::thread> writers;
  std::vector<int> exit_codes(2, -2);
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      exit_codes[w] = ostrel::testing::run_self_in_role(role, {path.string(), w == 0 ? "A" : "B"}).exit_code;
      --running;
    });
  }
  while (running > 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      poll(std::nullopt);
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    poll(text.str());
  }
  for (auto& t : writers) t.join();
  return exit_codes;
}

// Two writers of the same file: a reader polling it never finds it missing
// or cut off, and it ends as the last write left it.
const ostrel::tk::ChildRoleRegistration kSaveManyTimes(
    "session-save-many-times", [](std::span<char* const> args) -> int {
      const fs::path target = args[0];
      const std::string writer = args[1];
      Logger& quiet = Logger::get("test.session_file.child");
      OutputSessionStore store;
      auto opened = store.open("Solve: run", {});
      store.append(std::string(256 * 1024, 'x'), opened.id);
      for (int n = 0; n < 400; ++n) {
        store._current_output_session_id = writer + "-" + std::to_string(n);
        write_session_file(target, session_file_bytes(session_document(store, std::nullopt, std::nullopt, {})), quiet);
      }
      return 0;
    });

TEST_F(SessionFileTest, TwoWritersNeverLeaveTheFileMissingOrCutOff) {
  write_session_file(path, "{}", log);
  long polls = 0, missing = 0, cut_off = 0;
  const std::vector<int> exit_codes =
      watch_two_writers("session-save-many-times", path, [&](const std::optional<std::string>& bytes) {
        ++polls;
        if (!bytes) {
          ++missing;
          return;
        }
        try {
          if (!SessionJson::parse(*bytes).is_object()) ++cut_off;
        } catch (const SessionJson::exception&) {
          ++cut_off;
        }
      });
  EXPECT_EQ(exit_codes, (std::vector<int>{0, 0}));
  EXPECT_GT(polls, 0);
  EXPECT_EQ(missing, 0) << "of " << polls << " polls";
  EXPECT_EQ(cut_off, 0) << "of " << polls << " polls";
  const std::string last = SessionJson::parse(bytes_of(path))["current_output_session_id"];
  EXPECT_TRUE(last == "A-399" || last == "B-399") << last;
  EXPECT_TRUE(others_in(dir).empty());
  std::printf("polls: %ld, missing: %ld, cut off: %ld\n", polls, missing, cut_off);
}

// The sessions in the file, read back as a store.
OutputSessionStore stored_sessions(const fs::path& path) {
  OutputSessionStore store;
  restore_store(SessionJson::parse(bytes_of(path)), store);
  return store;
}

// Two windows in one folder, each saving its own history: a save keeps the
// sessions the other window wrote, newest first, their row texts unique.
// Each window's own list stays its own.
TEST_F(SessionFileTest, TwoWindowsInOneFolderKeepEachOthersSessions) {
  SharedSessionFile a_file, b_file;
  OutputSessionStore a, b;
  auto at = [&](int second) { return clock.now() + std::chrono::seconds(second); };
  const std::string a1 = a.open("Solve: a1", at(0)).id;
  ASSERT_TRUE(a_file.save(path, a, "a.mod", std::nullopt, at(0), log).saved);
  const std::string b1 = b.open("Solve: knapsack", at(1)).id;
  b.append("Optimal value: 42\n", b1);
  ASSERT_TRUE(b_file.save(path, b, std::nullopt, std::nullopt, at(1), log).saved);
  const std::string a2 = a.open("Solve: a2", at(2)).id;
  ASSERT_TRUE(a_file.save(path, a, "a.mod", std::nullopt, at(2), log).saved);
  const std::string b2 = b.open("Solve: b2", at(3)).id;
  ASSERT_TRUE(b_file.save(path, b, std::nullopt, std::nullopt, at(3), log).saved);

  OutputSessionStore file = stored_sessions(path);
  EXPECT_THAT(file._output_session_ids, ::testing::UnorderedElementsAre(a1, a2, b1, b2));
  EXPECT_TRUE(std::is_sorted(file._output_session_ids.begin(), file._output_session_ids.end(), std::greater<>()));
  EXPECT_EQ(file.transcript(b1), "Solve: knapsack\nOptimal value: 42\n");
  EXPECT_EQ(file.transcript(a2), "Solve: a2\n");
  std::vector<std::string> rows;
  for (const auto& [id, row] : file._output_session_display) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end()) << ::testing::PrintToString(rows);
  EXPECT_THAT(a._output_session_ids, ::testing::ElementsAre(a2, a1));
  EXPECT_THAT(b._output_session_ids, ::testing::ElementsAre(b2, b1));
  EXPECT_THAT(others_in(dir), ::testing::ElementsAre(".mavrek_session.lock"));
  EXPECT_TRUE(logged.empty());
}

// A session a window deleted stays out of the file although the copy it
// reads back (written by another window) still holds it: one the window
// opened, and one it restored at start.
TEST_F(SessionFileTest, ASessionAWindowDeletedDoesNotComeBackFromTheFile) {
  SharedSessionFile a_file, b_file;
  OutputSessionStore a, b;
  const std::string a1 = a.open("Solve: a1", clock.now()).id;
  const std::string a2 = a.open("Solve: a2", clock.now()).id;
  a_file.save(path, a, std::nullopt, std::nullopt, clock.now(), log);
  const std::string b1 = b.open("Solve: b1", clock.now() + std::chrono::seconds(1)).id;
  b_file.save(path, b, std::nullopt, std::nullopt, clock.now(), log);  // a1 and a2 kept
  a.remove_at(*a.position_of(a1));
  a_file.save(path, a, std::nullopt, std::nullopt, clock.now(), log);
  EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::UnorderedElementsAre(a2, b1));
  b_file.save(path, b, std::nullopt, std::nullopt, clock.now(), log);
  EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::UnorderedElementsAre(a2, b1));

  // Window A is gone; window C starts, restores the file and deletes a2,
  // which B still carries for A.
  SharedSessionFile c_file;
  OutputSessionStore c;
  restore_store(SessionJson::parse(bytes_of(path)), c);
  c_file.note_held(c);
  c.remove_at(*c.position_of(a2));
  b_file.save(path, b, std::nullopt, std::nullopt, clock.now(), log);
  c_file.save(path, c, std::nullopt, std::nullopt, clock.now(), log);
  EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(b1));
  b_file.save(path, b, std::nullopt, std::nullopt, clock.now(), log);
  EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(b1));
}

// New Session in one window (its file removed) clears only what that window
// held: sessions it cleared do not come back through another window's save,
// and the sessions the other window still lists stay in the file when the
// cleared window saves again.
TEST_F(SessionFileTest, NewSessionInOneWindowClearsOnlyWhatThatWindowHeld) {
  SharedSessionFile a_file, b_file;
  OutputSessionStore a;
  auto at = [&](int second) { return clock.now() + std::chrono::seconds(second); };
  // Both windows restored the same session at start.
  const std::string shared = a.open("Solve: shared", at(0)).id;
  OutputSessionStore b = a;
  a_file.note_held(a);
  b_file.note_held(b);
  const std::string a1 = a.open("Solve: a1", at(1)).id;
  ASSERT_TRUE(a_file.save(path, a, std::nullopt, std::nullopt, at(1), log).saved);
  const std::string b1 = b.open("Solve: b1", at(2)).id;
  ASSERT_TRUE(b_file.save(path, b, std::nullopt, std::nullopt, at(2), log).saved);
  ASSERT_TRUE(a_file.save(path, a, std::nullopt, std::nullopt, at(2), log).saved);  // carries b1
  ASSERT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(b1, a1, shared));

  b.clear();
  b_file.remove(path);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(a_file.save(path, a, std::nullopt, std::nullopt, at(3), log).saved);
  EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(a1, shared));

  const std::string b2 = b.open("Solve: b2", at(4)).id;
  ASSERT_TRUE(b_file.save(path, b, std::nullopt, std::nullopt, at(4), log).saved);
  EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(b2, a1, shared));
  EXPECT_TRUE(logged.empty());
}

// One window of the test below: opens a session and saves, 200 times.
const ostrel::tk::ChildRoleRegistration kSaveAgainstAnother(
    "session-merge-many-times", [](std::span<char* const> args) -> int {
      const fs::path target = args[0];
      const std::string writer = args[1];
      Logger& quiet = Logger::get("test.session_file.child");
      SharedSessionFile shared;
      OutputSessionStore store;
      for (int n = 0; n < 200; ++n) {
        // Writer A opens on even microseconds, B on odd ones: a session's id
        // is its opening time, which two processes could otherwise share.
        auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
        if ((now.time_since_epoch().count() & 1) != (writer == "A" ? 0 : 1)) now += std::chrono::microseconds(1);
        store.open("Solve: " + writer + " " + std::to_string(n), now);
        if (!shared.save(target, store, std::nullopt, std::nullopt, std::chrono::system_clock::now(), quiet).saved) {
          return 1;
        }
      }
      return 0;
    });

// Two windows (two processes) in one folder each open a session and save,
// 200 times, at the same time: no version of the file drops a session an
// earlier version held, and the last one holds all 400.
TEST_F(SessionFileTest, TwoWindowsSavingAgainstEachOtherLoseNoSession) {
  // Each writer's sessions in a version must be 0..k, k no lower than in
  // any earlier version.
  std::map<std::string, int> newest{{"A", -1}, {"B", -1}};
  long versions = 0, lost = 0;
  auto check = [&](const std::string& bytes) {
    SessionJson doc;
    try {
      doc = SessionJson::parse(bytes);
    } catch (const SessionJson::exception&) {
      ++lost;  // never cut off
      return;
    }
    ++versions;
    std::map<std::string, std::vector<int>> held;
    for (const auto& [id, text] : doc["output_sessions"].items()) {
      std::istringstream words(text.get<std::string>());
      std::string solve, writer;
      int n = -1;
      words >> solve >> writer >> n;
      held[writer].push_back(n);
    }
    for (auto& [writer, last] : newest) {
      std::vector<int>& numbers = held[writer];
      std::sort(numbers.begin(), numbers.end());
      const int k = static_cast<int>(numbers.size()) - 1;
      if (k < last || (k >= 0 && numbers.back() != k)) ++lost;
      last = std::max(last, k);
    }
  };
  const std::vector<int> exit_codes =
      watch_two_writers("session-merge-many-times", path, [&](const std::optional<std::string>& bytes) {
        if (bytes) check(*bytes);
      });
  EXPECT_EQ(exit_codes, (std::vector<int>{0, 0}));
  check(bytes_of(path));
  EXPECT_EQ(lost, 0) << "of " << versions << " versions read";
  EXPECT_EQ(newest, (std::map<std::string, int>{{"A", 199}, {"B", 199}}));
  EXPECT_EQ(stored_sessions(path)._output_session_ids.size(), 400u);
  std::printf("versions read: %ld, lost: %ld\n", versions, lost);
}

// Another program holding the lock: a save waits for it only within its
// bound, then saves without it and says so once while that hold lasts; the
// saves after it try once. A bound set for the main thread cuts a longer
// wait short, for New Session's removal too. The lock file is the owner's
// alone.
TEST_F(SessionFileTest, AHeldLockIsWaitedForWithinItsBoundThenTheSaveGoesOnAndSaysSo) {
  const fs::path lock_file = dir / ".mavrek_session.lock";
  put(lock_file, "");
  fs::permissions(lock_file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  SharedSessionFile file;
  file.set_lock_wait(std::chrono::milliseconds(100));
  OutputSessionStore store;
  const std::string first = store.open("Solve: first", clock.now()).id;
  const std::string held_notice =
      "Another program holds '.mavrek_session.lock': the sessions were saved without waiting for it.";
  {
    ostrel::testing::LockHolder holder(lock_file);
    ASSERT_TRUE(holder.held());
    SessionSaveResult saved = file.save(path, store, std::nullopt, std::nullopt, clock.now(), log);
    EXPECT_TRUE(saved.saved);
    EXPECT_THAT(saved.notices, ::testing::ElementsAre(held_notice));
    EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(first));
    const std::string second = store.open("Solve: second", clock.now() + std::chrono::seconds(1)).id;
    saved = file.save(path, store, std::nullopt, std::nullopt, clock.now(), log);
    EXPECT_TRUE(saved.saved);
    EXPECT_THAT(saved.notices, ::testing::IsEmpty());  // once per hold
    EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(second, first));
  }
  EXPECT_TRUE(file.save(path, store, std::nullopt, std::nullopt, clock.now(), log).notices.empty());
  EXPECT_EQ(fs::status(lock_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  {
    // A new hold is said again; a wait far longer than the main thread's
    // bound ends at that bound, for a save and for the removal.
    ostrel::testing::LockHolder holder(lock_file);
    file.set_lock_wait(std::chrono::seconds(60));
    const auto start = std::chrono::steady_clock::now();
    SharedSessionFile::LockWaitBound bound(file, start + std::chrono::milliseconds(100));
    EXPECT_THAT(file.save(path, store, std::nullopt, std::nullopt, clock.now(), log).notices,
                ::testing::ElementsAre(held_notice));
    file.remove(path);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
  EXPECT_TRUE(logged.empty());
}

// A lock path that is no regular file, or a file with another name too, is
// not used, with no wait; nothing is created where a link points and the
// file it names keeps its mode (the close's save and New Session's removal
// included); the save goes on and says so once.
TEST_F(SessionFileTest, ALockPathThatIsNoRegularFileIsNotUsed) {
  const fs::path lock_file = dir / ".mavrek_session.lock";
  const fs::path target = dir / "mine.txt";
  const auto mine = [&] {
    put(target, "kept");
    fs::permissions(target, fs::perms(0644));
  };
  const std::string notice = "'.mavrek_session.lock' cannot be used: the sessions were saved without it.";
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool names_mine = false;  // the lock path names mine.txt
  } cases[] = {
      {"link to a missing path", [&] { fs::create_symlink(target, lock_file); }},
      {"link to a file", [&] { mine(), fs::create_symlink(target, lock_file); }, true},
      {"second name of a file", [&] { mine(), fs::create_hard_link(target, lock_file); }, true},
      {"folder", [&] { fs::create_directory(lock_file); }},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(lock_file);
    fs::remove(target);
    c.plant();
    SharedSessionFile file;
    file.set_lock_wait(std::chrono::seconds(60));  // never waited for
    OutputSessionStore store;
    const std::string id = store.open("Solve: " + std::string(c.name), clock.now()).id;
    SessionSaveResult saved = file.save(path, store, std::nullopt, std::nullopt, clock.now(), log);
    EXPECT_TRUE(saved.saved) << c.name;
    EXPECT_THAT(saved.notices, ::testing::ElementsAre(notice)) << c.name;
    {
      // The close's save, bounded on the main thread.
      SharedSessionFile::LockWaitBound bound(file, std::chrono::steady_clock::now() + std::chrono::seconds(60));
      EXPECT_TRUE(file.save(path, store, std::nullopt, std::nullopt, clock.now(), log).notices.empty()) << c.name;
    }
    EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(id)) << c.name;
    file.remove(path);
    EXPECT_EQ(fs::exists(target), c.names_mine) << c.name;
    if (c.names_mine) {
      EXPECT_EQ(bytes_of(target), "kept") << c.name;
      EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644)) << c.name;
    }
  }
  EXPECT_TRUE(logged.empty());
}

// A file put at the session file's name that can never be read as one is
// moved aside, and the save writes its own sessions: one read whole that
// does not parse, and one refused for what it is (larger than the limit, no
// regular file), as at start.
TEST_F(SessionFileTest, AFileThatCanNeverBeReadIsMovedAsideBeforeTheSaveWritesItsOwn) {
  struct Case {
    const char* name;
    std::string bytes;  // none: a named pipe
    std::string why;
    std::uintmax_t limit = MAX_SESSION_FILE_BYTES;
  } cases[] = {
      {"wrong types", R"({"output_sessions": 42})", "output_sessions must be an object"},
      {"nested too deeply", std::string(200'000, '[') + std::string(200'000, ']'),
       "it is nested more than 64 levels deep"},
      {"larger than the limit", R"({"output_session_ids": [)" + std::string(5000, ' ') + "]}",
       "file too large (the limit is 4096 bytes)", 4096},
      {"a named pipe", "", "not a regular file (a named pipe)"},
  };
  SharedSessionFile file;
  OutputSessionStore store;
  const std::string id = store.open("Solve: mine", clock.now()).id;
  for (const auto& c : cases) {
    ASSERT_TRUE(file.save(path, store, std::nullopt, std::nullopt, clock.now(), log, c.limit).saved);
    // Planted by another program, by rename, while the window runs.
    if (c.bytes.empty()) ASSERT_EQ(::mkfifo((dir / "foreign").c_str(), 0600), 0);
    else put(dir / "foreign", c.bytes);
    fs::rename(dir / "foreign", path);
    SessionSaveResult saved = file.save(path, store, std::nullopt, std::nullopt, clock.now(), log, c.limit);
    EXPECT_TRUE(saved.saved) << c.name << ": " << saved.problem;
    const std::vector<fs::path> aside = corrupt_files();
    ASSERT_EQ(aside.size(), 1u) << c.name;
    if (c.bytes.empty()) EXPECT_TRUE(fs::is_fifo(aside[0])) << c.name;
    else EXPECT_EQ(bytes_of(aside[0]), c.bytes) << c.name;
    EXPECT_THAT(saved.notices, ::testing::ElementsAre("'.mavrek_session' could not be read (" + c.why +
                                                      "); it was moved to '" + aside[0].filename().string() + "'."))
        << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
    EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(id)) << c.name;
    // Moved once: the next save writes over its own file.
    EXPECT_TRUE(file.save(path, store, std::nullopt, std::nullopt, clock.now(), log, c.limit).saved) << c.name;
    EXPECT_EQ(corrupt_files().size(), 1u) << c.name;
    fs::remove(aside[0]);
  }
}

// Another window's sessions that a save read from the file stay in the
// file it writes after moving aside a file that can never be read, put
// there since: window B saved and closed, window A saved, then the bad file.
TEST_F(SessionFileTest, AFileMovedAsideLosesNoSessionOfAnotherWindowReadBefore) {
  SharedSessionFile a_file, b_file;
  OutputSessionStore a, b;
  auto at = [&](int second) { return clock.now() + std::chrono::seconds(second); };
  const std::string b1 = b.open("Solve: b1", at(0)).id;
  ASSERT_TRUE(b_file.save(path, b, std::nullopt, std::nullopt, at(0), log).saved);
  const std::string a1 = a.open("Solve: a1", at(1)).id;
  ASSERT_TRUE(a_file.save(path, a, std::nullopt, std::nullopt, at(1), log).saved);
  put(dir / "foreign", R"({"output_sessions": 42})");
  fs::rename(dir / "foreign", path);
  SessionSaveResult saved = a_file.save(path, a, std::nullopt, std::nullopt, at(2), log);
  ASSERT_TRUE(saved.saved) << saved.problem;
  EXPECT_EQ(corrupt_files().size(), 1u);
  EXPECT_THAT(stored_sessions(path)._output_session_ids, ::testing::ElementsAre(a1, b1));
}

// The names a save would give its sibling, taken by links another user
// planted: the save picks other names and leaves theirs alone.
TEST_F(SessionFileTest, SiblingNamesTakenByOthersAreLeftAloneAndOthersTried) {
  const fs::path target = dir / "elsewhere";
  const std::string prefix = ".mavrek_session.saving-" + std::to_string(::getpid()) + "-";
  for (int n = 0; n <= 101; ++n) fs::create_symlink(target, dir / (prefix + std::to_string(n)));
  EXPECT_TRUE(write_session_file(path, "{}", log).saved);
  SharedSessionFile file;
  OutputSessionStore store;
  store.open("Solve: a", clock.now());
  EXPECT_TRUE(file.save(path, store, std::nullopt, std::nullopt, clock.now(), log).saved);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(others_in(dir).size(), 102u + 1u);  // the links and the lock file
  EXPECT_TRUE(logged.empty());
}

// A save's sibling whose writer is gone is removed when the file is read at
// start-up; those of writers still running (another window) stay.
TEST_F(SessionFileTest, SiblingsOfWritersThatNoLongerRunAreRemovedAtStartUp) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = ".mavrek_session.saving-" + std::to_string(gone) + "-0";
  const std::string mine = ".mavrek_session.saving-" + std::to_string(::getpid()) + "-7";
  const std::string init = ".mavrek_session.saving-1-3";  // a process of another user
  for (const std::string& name :
       {dead, mine, init, std::string(".mavrek_session.saving-x-1"), std::string(".mavrek_session.saving-12")}) {
    put(dir / name, R"({"output_session_ids": ["half)");
  }
  put(path, R"({"output_session_ids": ["whole"]})");
  SessionFileRead read = read_session_file(path, log, clock.now());
  ASSERT_TRUE(read.document);
  EXPECT_EQ((*read.document)["output_session_ids"][0], "whole");
  std::vector<std::string> left = others_in(dir);
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept{".mavrek_session.saving-1-3", ".mavrek_session.saving-12", mine,
                                ".mavrek_session.saving-x-1"};
  std::sort(kept.begin(), kept.end());  // where `mine` falls depends on this process's id
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(logged.empty());
}

// The writer keeps the file within the limit the reader holds it to: the
// oldest sessions are left out of the file (and said), the rest comes back.
TEST_F(SessionFileTest, TheWindowReadsEverySessionFileItWrites) {
  const std::uintmax_t limit = 64 * 1024;
  OutputSessionStore store;
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    auto opened = store.open("Solve: run " + std::to_string(i), clock.now() + std::chrono::seconds(i));
    store.append(std::string(10'000, static_cast<char>('a' + i)) + "\n\"quoted\"\n", opened.id);
    ids.push_back(opened.id);
  }
  const std::size_t whole = session_file_bytes(session_document(store, std::nullopt, std::nullopt, clock.now())).size();
  ASSERT_GT(whole, limit);
  SessionFileText text = session_file_text(store, std::nullopt, std::nullopt, clock.now(), limit);
  EXPECT_LE(text.bytes.size(), limit);
  EXPECT_GT(text.bytes.size(), limit - 24'000);  // no more left out than needed
  EXPECT_EQ(text.left_out, 4u);
  EXPECT_EQ(store._output_session_ids.size(), 10u);  // the window keeps them all

  SessionSaveResult result = write_session_file(path, text.bytes, log);
  result.bytes = text.bytes.size();
  result.left_out = text.left_out;
  SessionFileRead read = read_session_file(path, log, clock.now(), limit);
  ASSERT_TRUE(read.document) << read.notice;
  OutputSessionStore restored;
  restore_store(*read.document, restored);
  EXPECT_EQ(restored._output_session_ids, std::vector<std::string>(ids.rbegin(), ids.rbegin() + 6));  // the newest
  EXPECT_EQ(session_size_notice(result, limit),
            "The sessions no longer fit in the session file (at most 65536 bytes): the 4 oldest are left out of it "
            "and will not come back at the next start. Delete sessions you do not need.");

  // Within the limit nothing is left out; past three quarters of it that is said.
  result.left_out = 0;
  result.bytes = limit - 100;
  EXPECT_EQ(session_size_notice(result, limit),
            "The session file is 65436 bytes of at most 65536 bytes; past that the oldest sessions are left out of "
            "it. Delete sessions you do not need.");
  result.bytes = limit / 2;
  EXPECT_EQ(session_size_notice(result, limit), std::nullopt);
  EXPECT_EQ(session_file_text(store, std::nullopt, std::nullopt, clock.now(), whole).left_out, 0u);

  // A file over the reader's limit is refused and moved aside, said in words.
  put(path, std::string(limit + 1, ' '));
  read = read_session_file(path, log, clock.now(), limit);
  EXPECT_FALSE(read.document);
  EXPECT_NE(read.notice.find("(file too large (the limit is 65536 bytes)); it was moved to"), std::string::npos)
      << read.notice;
}

TEST_F(SessionFileTest, WithoutAWorkingDirectoryTheBareNameIsUsed) {
  fs::path old = fs::current_path();
  fs::create_directory(dir / "gone");
  fs::current_path(dir / "gone");
  fs::remove(dir / "gone");
  fs::path bare = session_file_path();
  fs::current_path(old);
  EXPECT_EQ(bare, fs::path(".mavrek_session"));
  EXPECT_EQ(session_file_path(), old / ".mavrek_session");
}

TEST_F(SessionFileTest, SaveThenRestoreGivesTheSameStore) {
  OutputSessionStore saved;
  auto a = saved.open("Solve: x", clock.now());
  auto b = saved.open("GenAI: Requesting feedback...", clock.now());
  saved.open("", clock.now() + std::chrono::seconds(3));
  saved.relabel(a.id, "mine \xE2\x80\xA2 odd (2)", saved.timestamp_or_id(a.id));
  saved.record_artifacts(a.id, "", "");
  saved.record_artifacts(b.id, std::nullopt, "d\n");
  saved._output_session_ids.push_back(a.id);  // a duplicate stays
  saved.append("orphan", std::string("no-such-id"));
  saved._current_output_session_id = b.id;
  saved._viewing_output_session_id = a.id;

  SessionJson doc = SessionJson::parse(session_file_bytes(session_document(saved, "m.mod", "d.dat", clock.now())));
  OutputSessionStore restored;
  restore_store(doc, restored);
  EXPECT_EQ(restored._output_session_ids, saved._output_session_ids);
  EXPECT_EQ(restored._output_sessions, saved._output_sessions);
  EXPECT_EQ(restored._output_session_display, saved._output_session_display);
  EXPECT_EQ(restored._output_session_label, saved._output_session_label);
  EXPECT_EQ(restored._output_session_timestamp, saved._output_session_timestamp);
  EXPECT_EQ(restored._output_session_artifacts, saved._output_session_artifacts);
  EXPECT_EQ(restored._current_output_session_id, b.id);
  EXPECT_EQ(restored._viewing_output_session_id, a.id);
  EXPECT_EQ(doc["model_file"], "m.mod");
  // Saving the restored store gives the same bytes again.
  EXPECT_EQ(session_file_bytes(session_document(restored, "m.mod", "d.dat", clock.now())), session_file_bytes(doc));
}

// Sessions whose snapshot entries are the same text share one copy, and a
// copy of the store (what a background save takes) shares them too; the file
// holds every session's texts all the same, byte for byte as separate copies.
TEST_F(SessionFileTest, SharedSnapshotsSaveTheSameBytesAsSeparateCopies) {
  const std::string model = "dvar int x;\n", data(1000, 'd'), other(1000, 'e');  // same size, other text
  const struct {
    std::optional<std::string> model, data;
  } snapshots[] = {{model, data}, {model, other}, {std::nullopt, data}, {model, data}};
  OutputSessionStore shared, separate;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(snapshots); ++i) {
    const auto at = clock.now() + std::chrono::seconds(i);
    ids.push_back(shared.open("Solve: run", at).id);
    separate.open("Solve: run", at);
    shared.record_artifacts(ids[i], snapshots[i].model, snapshots[i].data);
    SessionArtifacts own;
    if (snapshots[i].model) own.set("model_text", std::make_shared<const std::string>(*snapshots[i].model));
    if (snapshots[i].data) own.set("data_text", std::make_shared<const std::string>(*snapshots[i].data));
    separate._output_session_artifacts[ids[i]] = std::move(own);
  }
  const OutputSessionStore copy = shared;
  auto text_of = [&](const OutputSessionStore& store, std::size_t i, const char* key) {
    return store.artifacts(ids[i]).shared(key);
  };
  EXPECT_EQ(text_of(shared, 3, "model_text"), text_of(shared, 0, "model_text"));
  EXPECT_EQ(text_of(shared, 1, "model_text"), text_of(shared, 0, "model_text"));
  EXPECT_EQ(text_of(shared, 2, "data_text"), text_of(shared, 0, "data_text"));
  EXPECT_EQ(text_of(copy, 3, "data_text"), text_of(shared, 0, "data_text"));
  EXPECT_NE(text_of(shared, 1, "data_text"), text_of(shared, 0, "data_text"));
  EXPECT_EQ(shared._output_session_artifacts, separate._output_session_artifacts);
  EXPECT_EQ(session_file_bytes(session_document(copy, std::nullopt, std::nullopt, clock.now())),
            session_file_bytes(session_document(separate, std::nullopt, std::nullopt, clock.now())));
}

TEST_F(SessionFileTest, AHistoryOfTensOfMegabytesComesBackWhole) {
  OutputSessionStore saved;
  for (int i = 0; i < 20; ++i) {
    auto opened = saved.open("Solve: run " + std::to_string(i), clock.now() + std::chrono::seconds(i));
    saved.record_artifacts(opened.id, std::string(500'000, static_cast<char>('a' + i)), std::string(500'000, 'd'));
  }
  write_session_file(path, session_file_bytes(session_document(saved, std::nullopt, std::nullopt, clock.now())), log);
  SessionFileRead read = read_session_file(path, log, clock.now());
  ASSERT_TRUE(read.document);
  OutputSessionStore restored;
  restore_store(*read.document, restored);
  EXPECT_EQ(restored._output_session_ids.size(), 20u);
  EXPECT_EQ(restored._output_session_artifacts, saved._output_session_artifacts);
  EXPECT_TRUE(logged.empty());
}

TEST_F(SessionFileTest, RestoreRepairsMissingAndOddEntries) {
  const std::string row = "2024-05-01 10:00:00 \xE2\x80\xA2 Solve (2)";
  SessionJson doc = SessionJson::parse(R"({
    "output_session_ids": ["s1", "s2", "s3", "s4"],
    "output_session_display": {"s1": ")" +
                                       row + R"(", "s3": "ts3 • a • b", "s4": "plain"},
    "output_session_timestamp": {"s3": "other"},
    "output_session_label": {"s4": "kept"},
    "output_session_artifacts": {"s1": null, "s2": {"model_text": null}, "s3": {}, "s4": [1],
                                 "orphan": {"data_text": 5, "junk": "x", "model_text": "m"}},
    "current_output_session_id": "",
    "viewing_output_session_id": "unlisted",
    "saved_at": 12, "unknown": true
  })");
  OutputSessionStore store;
  store._current_output_session_id = "kept-current";
  restore_store(doc, store);
  EXPECT_TRUE(store._output_sessions.empty());
  // Timestamp and label derived from the row text; without a row, the id.
  EXPECT_EQ(store._output_session_timestamp.at("s1"), "2024-05-01 10:00:00");
  EXPECT_EQ(store._output_session_label.at("s1"), "Solve (2)");
  EXPECT_EQ(store._output_session_timestamp.at("s2"), "s2");
  EXPECT_EQ(store._output_session_label.at("s2"), "s2");
  EXPECT_EQ(store._output_session_label.at("s3"), "a \xE2\x80\xA2 b");  // after the first separator
  EXPECT_EQ(store._output_session_timestamp.at("s4"), "plain");
  EXPECT_EQ(store._output_session_label.at("s4"), "kept");
  // Snapshots: non-objects dropped, empty values "", other values as JSON
  // text, unknown keys dropped, model before data.
  EXPECT_EQ(store._output_session_artifacts.count("s1"), 0u);
  EXPECT_EQ(store._output_session_artifacts.at("s2"), (SessionArtifacts{{"model_text", ""}}));
  EXPECT_TRUE(store._output_session_artifacts.at("s3").empty());
  EXPECT_EQ(store._output_session_artifacts.count("s4"), 0u);
  EXPECT_EQ(store._output_session_artifacts.at("orphan"), (SessionArtifacts{{"model_text", "m"}, {"data_text", "5"}}));
  EXPECT_EQ(store._current_output_session_id, "kept-current");
  EXPECT_EQ(store._viewing_output_session_id, "unlisted");

  RestoredView view = restored_view(store);
  EXPECT_EQ(view.rows, (std::vector<std::string>{row, "s2", "ts3 \xE2\x80\xA2 a \xE2\x80\xA2 b", "plain"}));
  EXPECT_EQ(view.selected_row, 0u);      // the viewed id is not listed
  EXPECT_EQ(view.shown_id, "unlisted");  // yet the pane shows it
}

TEST_F(SessionFileTest, RestoredViewPicksTheViewedRow) {
  OutputSessionStore store;
  EXPECT_EQ(restored_view(store).selected_row, std::nullopt);
  EXPECT_EQ(restored_view(store).shown_id, std::nullopt);
  store._output_session_ids = {"a", "b", "c", "b"};
  EXPECT_EQ(restored_view(store).shown_id, "a");
  store._viewing_output_session_id = "b";
  EXPECT_EQ(restored_view(store).selected_row, 1u);
  EXPECT_EQ(restored_view(store).shown_id, "b");
}

TEST_F(SessionFileTest, ValuesOfTheWrongKindStopTheRestoreWhereTheyAreMet) {
  OutputSessionStore store;
  store._output_session_ids = {"before"};
  EXPECT_THROW(restore_store(SessionJson::parse("[1, 2]"), store), mavrek::TypeError);
  EXPECT_EQ(store._output_session_ids, std::vector<std::string>{"before"});  // nothing changed

  SessionJson partial = SessionJson::parse(R"({"output_sessions": {"a": "t"}, "output_session_ids": ["a"],
      "output_session_display": ["x"], "output_session_label": {"a": "L"}})");
  EXPECT_THROW(restore_store(partial, store), mavrek::TypeError);
  EXPECT_EQ(store._output_sessions.at("a"), "t");  // assigned before the failure
  EXPECT_EQ(store._output_session_label.count("a"), 0u);

  for (const char* bad : {R"({"output_sessions": {"a": 5}})", R"({"output_session_ids": [1]})",
                          R"({"output_session_artifacts": ["x"]})", R"({"current_output_session_id": 3})"}) {
    OutputSessionStore fresh;
    EXPECT_THROW(restore_store(SessionJson::parse(bad), fresh), mavrek::TypeError) << bad;
  }
  OutputSessionStore empty;
  restore_store(SessionJson::parse(R"({"output_sessions": [], "output_session_artifacts": 0})"), empty);
  EXPECT_TRUE(empty._output_sessions.empty());
}

TEST_F(SessionFileTest, UnreadableFilesAreLoggedAndMovedAside) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string why;  // in words, without the JSON library's names
  } cases[] = {
      {"invalid JSON", "{\"output_sessions\": ", "it is not valid JSON (line 1, column 21)"},
      {"invalid UTF-8", "{\"a\": \"\xff\"}", "it is not UTF-8 text"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "it starts with a byte-order mark"},
      {"empty", "", "it is not valid JSON (line 1, column 1)"},
      {"nested too deeply",
       R"({"output_session_artifacts": {"a": {"model_text": )" + std::string(100'000, '[') + std::string(100'000, ']') +
           "}}}",
       "it is nested more than 64 levels deep"},
  };
  for (const auto& c : cases) {
    logged.clear();
    put(path, c.bytes);
    SessionFileRead read = read_session_file(path, log, clock.now());
    EXPECT_FALSE(read.document) << c.name;
    const std::string aside = path.string() + ".corrupt-20240101-000000" +
                              (corrupt_files().size() > 1 ? "-" + std::to_string(corrupt_files().size()) : "");
    EXPECT_EQ(messages(), (std::vector<std::string>{"Failed to read .mavrek_session: " + c.why,
                                                    "Moved the unreadable session file aside to " + aside}))
        << c.name;
    EXPECT_EQ(read.notice, "The session file '.mavrek_session' could not be read (" + c.why + "); it was moved to '" +
                               fs::path(aside).filename().string() + "' and the sessions list starts empty.");
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
  // Every bad file is kept, none overwritten.
  EXPECT_EQ(corrupt_files().size(), 5u);
  EXPECT_EQ(bytes_of(dir / ".mavrek_session.corrupt-20240101-000000-3"), "\xEF\xBB\xBF{}");

  // No file: nothing at all.
  logged.clear();
  EXPECT_FALSE(read_session_file(path, log, clock.now()).document);
  EXPECT_TRUE(logged.empty());
  // A directory in its place is logged but left where it is.
  fs::create_directory(path);
  SessionFileRead folder = read_session_file(path, log, clock.now());
  EXPECT_FALSE(folder.document);
  EXPECT_EQ(messages(), std::vector<std::string>{"Failed to read .mavrek_session: Is a directory"});
  EXPECT_EQ(folder.notice,
            "The session file '.mavrek_session' could not be read (Is a directory); it was left as it is and the "
            "sessions list starts empty.");
  EXPECT_TRUE(fs::is_directory(path));
  // A named pipe is no file that could be read later: moved aside.
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  SessionFileRead pipe = read_session_file(path, log, clock.now());
  EXPECT_THAT(pipe.notice, ::testing::HasSubstr("(not a regular file (a named pipe)); it was moved to '"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

// No descriptor can be opened any more: the limit is the lowest free one.
void no_free_descriptor() {
  int lowest = 0;
  while (::fcntl(lowest, F_GETFD) != -1) ++lowest;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(lowest);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The address space limited to what the process maps now and `margin`
// more. Every block of 128 kB or more gets a mapping of its own, given back
// when it is freed, so that a large block never comes from memory the heap
// kept.
void address_space_margin(rlim_t margin) {
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::malloc_trim(0);
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = ostrel::testing::mapped_bytes() + margin;
  ::setrlimit(RLIMIT_AS, &limit);
}

// <how> <file> <its size>: reads the session file as a window starts, with
// the read made to fail `how`, then saves a session of its own there as
// that window would. Prints the notice, whether a document came, what was
// logged by the read, and "saved" or the save's words for the window.
const ostrel::tk::ChildRoleRegistration kReadThatFails(
    "session-read-that-fails", [](std::span<char* const> args) -> int {
      const std::string how = args[0];
      const fs::path path = args[1];
      const rlim_t size = std::stoull(args[2]);
      if (how == "descriptors") {
        no_free_descriptor();
      } else if (how == "permission") {
        // Root reads any file: it reads as another user.
        const ostrel::testing::User other = ostrel::testing::second_user();
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(other.gid, other.gid, other.gid) != 0 ||
                                 ::setresuid(other.uid, other.uid, other.uid) != 0)) {
          return 2;
        }
      } else if (how == "memory to read") {
        address_space_margin(size / 2);
      } else if (how == "memory to parse") {
        address_space_margin(size / 2 * 3);  // the bytes fit, a copy of them does not
      }
      Logger& log = Logger::get("test.session_file.child");
      std::string said;
      auto handler = std::make_shared<CallbackHandler>([&](const LogRecord& r) { said += "\n" + r.message; });
      log.add_handler(handler);
      ostrel::tk::ManualClock clock;
      SessionFileRead read = read_session_file(path, log, clock.now());
      std::printf("%s\n%s%s\n", read.notice.c_str(), read.document ? "a document" : "no document", said.c_str());
      SharedSessionFile window;
      OutputSessionStore mine;
      mine.open("Solve: mine", clock.now() + std::chrono::seconds(1));
      SessionSaveResult saved = window.save(path, mine, std::nullopt, std::nullopt, clock.now(), log);
      std::printf("%s", saved.saved ? "saved" : saved.problem.c_str());
      log.remove_handler(handler);
      return 0;
    });

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A file that cannot be opened or read for a reason that may pass is no bad
// file: it stays where it is, byte for byte, the window is told once, and a
// save does not write over it while it cannot be read. Once it can be, a
// start reads its sessions and a save keeps them beside its own.
TEST_F(SessionFileTest, AFileThatCannotBeReadForTheMomentIsLeftAsItIs) {
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* how;
    std::size_t transcript;  // bytes of the solve's transcript in the file
    std::string why;
  } cases[] = {
      {"descriptors", 100, "Too many open files"},
      {"permission", 100, "Permission denied"},
      {"memory to read", kLarge, "there is not enough memory"},
      {"memory to parse", kLarge, "there is not enough memory"},
  };
  for (const auto& c : cases) {
    // The sanitizer's allocator ends the program rather than fail an allocation.
    if (kAddressSanitizer && c.transcript == kLarge) continue;
    OutputSessionStore on_disk;
    const std::string solve = on_disk.open("Solve: knapsack", clock.now()).id;
    on_disk.append(std::string(c.transcript, 'x') + "\n", solve);
    const std::string bytes = session_file_bytes(session_document(on_disk, "m.mod", std::nullopt, clock.now()));
    put(path, bytes);
    if (std::string_view(c.how) == "permission") {
      // Unreadable to the reader, in a folder where it could rename the file.
      fs::permissions(dir, fs::perms(0777));
      fs::permissions(path, fs::perms(root ? 0600 : 0));
    }
    auto child = ostrel::testing::run_self_in_role("session-read-that-fails",
                                                   {c.how, path.string(), std::to_string(bytes.size())});
    std::error_code error;
    fs::permissions(dir, fs::perms(0700), error);
    fs::permissions(path, fs::perms(0644), error);
    EXPECT_EQ(child.exit_code, 0) << c.how << ": " << child.err;
    EXPECT_EQ(child.out, "The session file '.mavrek_session' could not be read (" + c.why +
                             "); it was left as it is and the sessions list starts empty.\n"
                             "no document\n"
                             "Failed to read .mavrek_session: " +
                             c.why + "\nThe sessions could not be saved to " + path.string() +
                             ": the file there could not be read (" + c.why + ") and is kept as it is.")
        << c.how;
    EXPECT_TRUE(bytes_of(path) == bytes) << c.how;
    EXPECT_THAT(corrupt_files(), ::testing::IsEmpty()) << c.how;

    // Readable again: the next start gets the solve, and a save keeps it.
    SessionFileRead read = read_session_file(path, log, clock.now());
    EXPECT_TRUE(read.document) << c.how << ": " << read.notice;
    OutputSessionStore restored;
    if (read.document) restore_store(*read.document, restored);
    EXPECT_THAT(restored._output_session_ids, ::testing::ElementsAre(solve)) << c.how;
    SharedSessionFile window;
    OutputSessionStore mine;
    const std::string own = mine.open("Solve: mine", clock.now() + std::chrono::seconds(1)).id;
    ASSERT_TRUE(window.save(path, mine, std::nullopt, std::nullopt, clock.now(), log).saved) << c.how;
    const OutputSessionStore kept = stored_sessions(path);
    EXPECT_THAT(kept._output_session_ids, ::testing::ElementsAre(own, solve)) << c.how;
    EXPECT_TRUE(kept.transcript(solve) == on_disk.transcript(solve)) << c.how;
    for (const fs::path& aside : corrupt_files()) fs::remove(aside);
  }
}

// The fixed sibling of earlier versions, whose save could remove the file
// before its last rename failed.
TEST_F(SessionFileTest, TheOldFixedSiblingIsReadOnlyWhenCompleteAndTheFileIsMissing) {
  const fs::path tmp = dir / ".mavrek_session.tmp";
  put(tmp, R"({"output_session_ids": ["from tmp"]})");
  SessionFileRead read = read_session_file(path, log, clock.now());
  ASSERT_TRUE(read.document);
  EXPECT_EQ(read.source, tmp);
  EXPECT_EQ((*read.document)["output_session_ids"][0], "from tmp");

  put(path, R"({"output_session_ids": ["from file"]})");
  read = read_session_file(path, log, clock.now());
  EXPECT_EQ((*read.document)["output_session_ids"][0], "from file");
  EXPECT_FALSE(fs::exists(tmp));  // the file is whole again: the old sibling is stale

  fs::remove(path);
  // One that is not complete is moved aside, and the window is told where.
  struct Half {
    std::string bytes, why, moved_to;
  } halves[] = {
      {R"({"output_session_ids": ["cut)", "it is not valid JSON (line 1, column 29)",
       ".mavrek_session.tmp.corrupt-20240101-000000"},
      {"[1, 2]", "the session document must be an object", ".mavrek_session.tmp.corrupt-20240101-000000-2"},
  };
  for (const Half& half : halves) {
    put(tmp, half.bytes);
    SessionFileRead cut = read_session_file(path, log, clock.now());
    EXPECT_FALSE(cut.document) << half.bytes;
    EXPECT_EQ(cut.notice,
              "'.mavrek_session.tmp' could not be read (" + half.why + "); it was moved to '" + half.moved_to + "'.");
    EXPECT_FALSE(fs::exists(tmp));
  }
  EXPECT_EQ(corrupt_files().size(), 2u);
}

// ---------------------------------------------------------------------------
// A program killed while it saves never leaves a session file that lost the
// history: the child saves over and over and kills itself at a random moment.

std::string numbered_document(long n) {
  OutputSessionStore store;
  auto opened = store.open("Solve: run", std::chrono::system_clock::time_point{});
  store.append(std::to_string(n) + "\n" + std::string(256 * 1024, 'x'), opened.id);
  store._current_output_session_id = std::to_string(n);
  return session_file_bytes(session_document(store, std::nullopt, std::nullopt, std::chrono::system_clock::now()));
}

const ostrel::tk::ChildRoleRegistration kSaveUntilKilled("session-save-until-killed",
                                                         [](std::span<char* const> args) -> int {
                                                           const fs::path target = args[0];
                                                           const long first = std::stol(args[1]);
                                                           std::mt19937 rng(static_cast<unsigned>(std::stoul(args[2])));
                                                           const int kill_after_us = static_cast<int>(rng() % 20000);
                                                           std::thread([kill_after_us] {
                                                             std::this_thread::sleep_for(
                                                                 std::chrono::microseconds(kill_after_us));
                                                             ::kill(::getpid(), SIGKILL);
                                                           }).detach();
                                                           Logger& quiet = Logger::get("test.session_file.child");
                                                           for (long n = first;; ++n) {
                                                             write_session_file(target, numbered_document(n), quiet);
                                                             std::printf("%ld\n", n);
                                                             std::fflush(stdout);
                                                           }
                                                         });

TEST_F(SessionFileTest, KilledDuringASaveTheOldOrTheNewDocumentRemains) {
  write_session_file(path, numbered_document(0), log);
  long in_file = 0, next = 1;
  for (int round = 0; round < 12; ++round) {
    auto child = ostrel::testing::run_self_in_role("session-save-until-killed",
                                                   {path.string(), std::to_string(next), std::to_string(round)});
    EXPECT_EQ(child.exit_code, -1);  // killed
    std::optional<long> last_done;
    std::istringstream done(child.out);
    for (long n; done >> n;) last_done = n;

    SessionFileRead read = read_session_file(path, log, clock.now());
    ASSERT_TRUE(read.document) << "round " << round;
    EXPECT_EQ(read.source, path);
    EXPECT_EQ(read.document->size(), 11u);
    long saved = std::stol((*read.document)["current_output_session_id"].get<std::string>());
    // The last finished save, or the one the kill interrupted after its rename.
    long old_one = last_done.value_or(in_file), new_one = last_done ? *last_done + 1 : next;
    EXPECT_TRUE(saved == old_one || saved == new_one) << saved << ": neither " << old_one << " nor " << new_one;
    in_file = saved;
    next = new_one + 1;
  }
  EXPECT_TRUE(corrupt_files().empty());
  EXPECT_TRUE(logged.empty());
}

}  // namespace
