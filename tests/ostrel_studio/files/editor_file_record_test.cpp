#include "ostrel_studio/files/editor_file_record.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "mavrek/base/text_file.h"
#include "support/another_user.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ostrel::studio {
namespace {

namespace fs = std::filesystem;

class BeforeWriting : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ostrel::testing::make_temp_dir("ostrel_file_record"); }
  void TearDown() override { fs::remove_all(dir_); }
  static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  fs::path dir_;
};

TEST_F(BeforeWriting, WritesOnlyWhatTheWindowLastSawAndAsksWhenBothChanged) {
  const std::string path = (dir_ / "x.dat").string();
  const std::string read_bytes = "n = 4;\r\n", editor_then = "n = 4;\n\n";
  write(path, read_bytes);
  const EditorFileRecord seen{path, file_bytes_hash(path), text_hash(editor_then)};
  struct Case {
    const char* what;
    std::optional<EditorFileRecord> record;
    std::optional<std::string> file_now;  // none: removed
    std::string editor_now;
    BeforeWrite expected;
  } cases[] = {
      {"as read, editor typed in", seen, read_bytes, "n = 5;\n", BeforeWrite::Write},
      {"nothing known of the file", std::nullopt, "n = 9;", "n = 5;\n", BeforeWrite::Write},
      {"a record of another file", EditorFileRecord{path + "x", seen.file_hash, seen.editor_hash}, "n = 9;", "n = 5;\n",
       BeforeWrite::Write},
      {"the file is gone", seen, std::nullopt, "n = 5;\n", BeforeWrite::Write},
      {"rewritten, editor as it was", seen, "n = 7;", editor_then, BeforeWrite::TakeFile},
      // The same text with other line ends is another program's write too.
      {"line ends only, editor as it was", seen, "n = 4;\n", editor_then, BeforeWrite::TakeFile},
      {"rewritten, editor typed in", seen, "n = 7;", editor_then + "m = 1;\n", BeforeWrite::Ask},
      {"emptied, editor typed in", seen, "", "n = 5;\n", BeforeWrite::Ask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    if (c.file_now) write(path, *c.file_now);
    EXPECT_EQ(before_writing(c.record, path, c.editor_now), c.expected);
  }
}

TEST_F(BeforeWriting, SomethingThatCannotBeReadCountsAsChanged) {
  const std::string path = (dir_ / "x.mod").string();
  write(path, "dvar int x;");
  const EditorFileRecord seen{path, file_bytes_hash(path), text_hash("dvar int x;\n")};
  fs::remove(path);
  fs::create_directory(path);  // there, but no file to read
  EXPECT_EQ(file_bytes_hash(path), std::nullopt);
  EXPECT_EQ(before_writing(seen, path, "dvar int x;\n"), BeforeWrite::TakeFile);
  EXPECT_EQ(before_writing(seen, path, "dvar int y;\n"), BeforeWrite::Ask);
}

// One read gives the text as Open shows it and the hash of the very bytes
// it came from (not of the text, whose line ends Open changed).
TEST_F(BeforeWriting, AFileReadOnceGivesItsTextAndTheHashOfItsBytes) {
  const std::string path = (dir_ / "x.dat").string();
  write(path, "n = 4;\r\n");
  const EditorFileRead read = read_editor_file(path);
  EXPECT_EQ(read.text, "n = 4;\n");
  EXPECT_EQ(read.bytes_hash, text_hash("n = 4;\r\n"));
  EXPECT_EQ(read.bytes_hash, file_bytes_hash(path));
  write(path, "n = \xff;");
  EXPECT_THROW(read_editor_file(path), mavrek::FileError);  // not UTF-8, as Open refuses it
}

// A whole copy a cut-off save left is named once per file: the newest, by
// its name beside the file, with the count of older ones; a partial copy,
// a running writer's copy and another file's are not named.
TEST_F(BeforeWriting, AWholeCopyACutOffSaveLeftIsNamedOncePerFile) {
  const std::string dead = std::to_string(ostrel::testing::ended_process_id());
  const std::string live = std::to_string(::getpid());
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) write(dir_ / name, "n = 4;\n");
  write(dir_ / ("a.dat.old-" + live), "n = 3;\n");
  write(dir_ / (".a.dat.old-" + dead + ".partial"), "n");
  write(dir_ / ("b.dat.old-" + dead), "n = 3;\n");
  write(dir_ / ("c.dat.old-" + dead), "n = 2;\n");
  write(dir_ / ("c.dat.old-" + dead + "-2"), "n = 3;\n");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir_ / ("c.dat.old-" + dead), now - std::chrono::hours(1));
  std::set<std::string> named;
  EXPECT_EQ(cut_off_save_notice((dir_ / "a.dat").string(), named), std::nullopt);
  EXPECT_EQ(cut_off_save_notice((dir_ / "b.dat").string(), named),
            "An earlier save of 'b.dat' was cut off; its old text is kept in 'b.dat.old-" + dead + "'.");
  EXPECT_EQ(cut_off_save_notice((dir_ / "b.dat").string(), named), std::nullopt);
  EXPECT_EQ(cut_off_save_notice((dir_ / "c.dat").string(), named),
            "An earlier save of 'c.dat' was cut off; its old text is kept in 'c.dat.old-" + dead +
                "-2' (1 older copy is kept too).");
  EXPECT_EQ(named.size(), 2u);
}

// The kept copy of a file is named whatever the file's own name: one as
// long as a folder takes (the copy's own name is cut to fit the folder), and
// one that holds ".old-" itself (the copy's ending is the last of them).
TEST_F(BeforeWriting, AKeptCopyOfAFileWithTheLongestNameIsNamed) {
  const long dead = ostrel::testing::ended_process_id();
  for (const std::string& name : {std::string(251, 'd') + ".dat", std::string("plan.old-2.mod")}) {
    SCOPED_TRACE(name);
    const std::string copy = mavrek::save_file_name(name, {mavrek::SaveFileKind::WholeCopy, dead, 1, ""}, 255);
    write(dir_ / name, "n = 4;\n");
    write(dir_ / copy, "n = 3;\n");
    ASSERT_TRUE(fs::exists(dir_ / copy));
    std::set<std::string> named;
    EXPECT_EQ(cut_off_save_notice((dir_ / name).string(), named),
              "An earlier save of '" + name + "' was cut off; its old text is kept in '" + copy + "'.");
  }
}

// A file another program changed is taken only once two reads here, a
// pause apart, agree, and not when it has become empty.
TEST_F(BeforeWriting, AChangedFileIsReadUntilTwoReadsAgree) {
  using namespace std::chrono_literals;
  const fs::path file = dir_ / "m.mod";
  const std::string path = file.string();
  const std::uint64_t before = text_hash("old text");
  write(file, "new text");
  const auto soon = std::chrono::steady_clock::now() + 500ms;

  // The check's own read is not one of the two, and the pause is longer than
  // the time left: nothing is taken.
  SettledEditorFileRead read = read_settled_editor_file(path, text_hash("new text"), before, soon, 1h);
  EXPECT_EQ(read.outcome, SettledEditorFileRead::Changing);
  // Two reads here, one pause apart (the injected wait), agree: taken.
  int waits = 0;
  read = read_settled_editor_file(path, text_hash("new text"), before, soon, 1ms, [&] { ++waits; });
  EXPECT_EQ(read.outcome, SettledEditorFileRead::Settled);
  EXPECT_EQ(read.read.text, "new text");
  EXPECT_EQ(waits, 1);
  // The check saw other bytes (a write under way): the same.
  read = read_settled_editor_file(path, text_hash("new"), before, soon, 1ms);
  EXPECT_EQ(read.outcome, SettledEditorFileRead::Settled);
  EXPECT_EQ(read.seen, text_hash("new text"));
  // Emptied where it held text: not taken; an empty file that was empty is.
  write(file, "");
  read = read_settled_editor_file(path, text_hash(""), before, soon, 1ms);
  EXPECT_EQ(read.outcome, SettledEditorFileRead::Emptied);
  EXPECT_EQ(read.seen, text_hash(""));
  EXPECT_EQ(read_settled_editor_file(path, text_hash(""), text_hash(""), soon, 1ms).outcome,
            SettledEditorFileRead::Settled);

  // Still changing at the deadline (another version between any two
  // reads): not taken, and no longer than the bound.
  int version = 0;
  const auto next_version = [&] {
    write(file, "version " + std::to_string(++version));
    std::this_thread::sleep_for(1ms);
  };
  const auto started = std::chrono::steady_clock::now();
  read = read_settled_editor_file(path, text_hash("x"), before, started + 100ms, 20ms, next_version);
  EXPECT_EQ(read.outcome, SettledEditorFileRead::Changing);
  EXPECT_GT(version, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // bounded: an unbounded wait would never end
  EXPECT_TRUE(read.read.text.empty());
}

// The reads' time stamps are compared with each other, never with the
// clock: a stamp ahead of it or long past settles after one pause, and the
// same bytes under a stamp that moves between reads are a write under way,
// as are the same bytes written again with the modification time put back
// (touch -r, cp -p): the change time moved.
TEST_F(BeforeWriting, AFileSettlesWhenTwoReadsAgreeInBytesAndTimeStamp) {
  using namespace std::chrono_literals;
  const fs::path file = dir_ / "d.dat";
  const std::string path = file.string();
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* what;
    fs::file_time_type stamp;
    int moves;      // pauses after which the stamp has moved (the bytes stay); -1: every one
    bool put_back;  // a move is a write of the same bytes with the modification time put back
    SettledEditorFileRead::Outcome expected;
    int waits;  // the pauses it took
  } cases[] = {
      {"stamped an hour ahead", now + 1h, 0, false, SettledEditorFileRead::Settled, 1},
      {"stamped in 1980", now - 24h * 365 * 45, 0, false, SettledEditorFileRead::Settled, 1},
      {"the stamp moves for three pauses, then stops", now - 1min, 3, false, SettledEditorFileRead::Settled, 4},
      {"the stamp moves at every pause", now - 1min, -1, false, SettledEditorFileRead::Changing, -1},
      {"rewritten with the time put back for two pauses", now - 1min, 2, true, SettledEditorFileRead::Settled, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(file, "n = 5;\n");
    fs::last_write_time(file, c.stamp);
    int waits = 0;
    const auto wait = [&] {
      ++waits;
      if (c.moves < 0 || waits <= c.moves) {
        if (c.put_back) {
          // Past the kernel's clock tick, so that the write's change time is another.
          std::this_thread::sleep_for(20ms);
          write(file, "n = 5;\n");
          fs::last_write_time(file, c.stamp);
        } else {
          fs::last_write_time(file, c.stamp + waits * 1s);
        }
      }
      std::this_thread::sleep_for(1ms);
    };
    const SettledEditorFileRead read = read_settled_editor_file(path, text_hash("n = 5;\n"), text_hash("n = 4;\n"),
                                                                std::chrono::steady_clock::now() + 200ms, 1ms, wait);
    EXPECT_EQ(read.outcome, c.expected);
    if (c.expected == SettledEditorFileRead::Settled) {
      EXPECT_EQ(read.read.text, "n = 5;\n");
      EXPECT_EQ(waits, c.waits);
    } else {
      EXPECT_GT(waits, 3);
    }
  }
}

// Which copy is named, and how. A copy in the working folder's tmp/ is the
// file's only when the file's folder takes no new file (a save put it there
// then); otherwise it is another file's of the same name. The newest copy
// holding the file's very bytes is not named; every copy stays.
TEST_F(BeforeWriting, ACopyIsNamedOnlyWhereTheFilesSaveWouldPutItAndNotWhenItIsTheFile) {
  ASSERT_EQ(ostrel::testing::thread_count(), 1);  // a second user's child is forked without exec
  const std::string dead = std::to_string(ostrel::testing::ended_process_id());
  fs::permissions(dir_, fs::perms(0755));  // open to a second user
  for (const char* folder : {"sub", "ro", "tmp"}) fs::create_directory(dir_ / folder);
  const std::map<std::string, std::string> files = {
      {"sub/d.dat", "n = 4;\n"}, {"ro/d.dat", "n = 4;\n"}, {"e.dat", "n = 4;\n"},
      {"f.dat", "n = 4;\n"},     {"g.dat", "n = 4;\n"},
  };
  // Each file's copies, oldest first.
  const std::map<std::string, std::string> copies = {
      {"tmp/d.dat.old-" + dead, "n = 3;\n"},    {"e.dat.old-" + dead, "n = 3;\n"},
      {"e.dat.old-" + dead + "-2", "n = 4;\n"}, {"f.dat.old-" + dead, "n = 5;\n"},
      {"g.dat.old-" + dead, "n = 4;\n"},        {"g.dat.old-" + dead + "-2", "n = 44;\n"},
  };
  for (const auto& [name, bytes] : files) write(dir_ / name, bytes);
  const auto now = fs::file_time_type::clock::now();
  for (const auto& [name, bytes] : copies) {
    write(dir_ / name, bytes);
    fs::last_write_time(dir_ / name, now - std::chrono::hours(name.ends_with("-2") ? 1 : 2));
  }
  const std::string cwd = fs::canonical(dir_).string();
  struct Case {
    const char* what;
    std::string file;
    bool folder_takes_no_new_file;
    std::optional<std::string> notice;
  } cases[] = {
      {"another d.dat's copy in tmp/", "sub/d.dat", false, std::nullopt},
      {"a copy in tmp/ of a file whose folder takes no new file", "ro/d.dat", true,
       "An earlier save of 'd.dat' was cut off; its old text is kept in '" + cwd + "/tmp/d.dat.old-" + dead + "'."},
      // Nothing in it to recover: not named, and kept all the same.
      {"the newest copy is the same as the file", "e.dat", false, std::nullopt},
      {"a copy with other text of the same size", "f.dat", false,
       "An earlier save of 'f.dat' was cut off; its old text is kept in 'f.dat.old-" + dead + "'."},
      {"an older copy is the same, the newest is not", "g.dat", false,
       "An earlier save of 'g.dat' was cut off; its old text is kept in 'g.dat.old-" + dead +
           "-2' (1 older copy is kept too)."},
  };
  const fs::path back = fs::current_path();
  fs::current_path(dir_);
  std::string cannot_switch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto notice = [&] {
      std::set<std::string> named;
      return cut_off_save_notice((dir_ / c.file).string(), named).value_or("(none)");
    };
    const std::optional<std::string> said =
        c.folder_takes_no_new_file
            ? ostrel::testing::run_where_folder_takes_no_new_file(dir_ / "ro", {}, dir_, notice, cannot_switch)
            : notice();
    if (said) {
      EXPECT_EQ(*said, c.notice.value_or("(none)"));
    }
  }
  fs::current_path(back);
  for (const auto& [name, bytes] : copies) {
    std::ifstream kept(dir_ / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes) << name << " is kept as it was";
  }
  if (!cannot_switch.empty())
    GTEST_SKIP() << "the case of a folder that takes no new file was skipped: " << cannot_switch;
}

TEST(TextHash, TellsTextsApart) {
  EXPECT_EQ(text_hash(""), 14695981039346656037ull);
  EXPECT_EQ(text_hash("a"), text_hash(std::string("a")));
  EXPECT_NE(text_hash("ab"), text_hash("ba"));
  EXPECT_NE(text_hash("n = 4;\n"), text_hash("n = 4;\r\n"));
}

}  // namespace
}  // namespace ostrel::studio
