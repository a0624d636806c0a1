// Whole-file reading and writing: strict UTF-8 with universal line ends,
// Python's wording of failures, exclusive creation and atomic replacement.
#include "mavrek/base/text_file.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "mavrek/base/value.h"
#include "support/another_user.h"
#include "support/child_process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using namespace mavrek;
namespace fs = std::filesystem;

namespace {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = ostrel::testing::make_temp_dir("text_file"); }
  void TearDown() override { fs::remove_all(dir); }

  fs::path put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  std::string bytes_of(const fs::path& path) {
    std::error_code ec;
    std::string bytes(fs::file_size(path, ec), '\0');
    if (ec) return "";
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  template <class F>
  FileError failure(F&& fn) {
    try {
      fn();
    } catch (const FileError& e) {
      return e;
    }
    ADD_FAILURE() << "no FileError";
    return FileError("", "");
  }

  fs::path dir;
};

TEST_F(TextFileTest, ReadsUtf8WithUniversalLineEnds) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"a\r\r\nb\n\r", "a\n\nb\n\n"},
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},  // a byte-order mark stays text
      {"\xc3\x85\xc4\x85 \xf0\x9f\x99\x82", "\xc3\x85\xc4\x85 \xf0\x9f\x99\x82"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text_file(put("f.txt", c.bytes)), c.text) << c.bytes;
  }
  EXPECT_EQ(read_utf8_file(put("raw.txt", "a\r\nb").string()), "a\r\nb");
}

TEST_F(TextFileTest, FailuresNameTheFileAndTheReason) {
  fs::path missing = dir / "missing.mod";
  FileError gone = failure([&] { read_text_file(missing); });
  EXPECT_STREQ(gone.kind(), "FileNotFoundError");
  EXPECT_EQ(gone.message(), "[Errno 2] No such file or directory: '" + missing.string() + "'");

  FileError folder = failure([&] { read_text_file(dir); });
  EXPECT_STREQ(folder.kind(), "IsADirectoryError");
  EXPECT_EQ(folder.message(), "[Errno 21] Is a directory: '" + dir.string() + "'");

  fs::path bad = put("bad.dat", "ok \xc3\xa9 \xff rest");
  FileError decode = failure([&] { read_text_file(bad); });
  EXPECT_STREQ(decode.kind(), "UnicodeDecodeError");
  EXPECT_EQ(decode.message(), "'utf-8' codec can't decode byte 0xff in position 6: '" + bad.string() + "'");
  FileError truncated = failure([&] { read_text_file(put("cut.dat", "ab\xe2\x80")); });
  EXPECT_NE(truncated.message().find("byte 0xe2 in position 2"), std::string::npos);
}

TEST_F(TextFileTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  // A named pipe with no writer, a device that never ends and a directory
  // are refused at once, each named.
  fs::path fifo = dir / "model.mod";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    const char* kind;
    std::string message;
  } cases[] = {
      {fifo, "OSError", "not a regular file (a named pipe): '" + fifo.string() + "'"},
      {"/dev/zero", "OSError", "not a regular file (a character device): '/dev/zero'"},
      {dir, "IsADirectoryError", "[Errno 21] Is a directory: '" + dir.string() + "'"},
  };
  for (const auto& c : cases) {
    FileError e = failure([&] { read_utf8_file(c.path.string()); });
    EXPECT_STREQ(e.kind(), c.kind) << c.path;
    EXPECT_EQ(e.message(), c.message);
    EXPECT_STREQ(failure([&] { read_text_file(c.path); }).kind(), c.kind);
  }

  // Too large: refused from its size, before a byte is read (a sparse file).
  fs::path big = put("big.dat", "");
  fs::resize_file(big, kMaxInputFileBytes + 1);
  FileError e = failure([&] { read_text_file(big); });
  EXPECT_STREQ(e.kind(), "OSError");
  EXPECT_EQ(e.message(), "file too large (the limit is 256 MB): '" + big.string() + "'");
  fs::resize_file(big, 3);
  EXPECT_EQ(read_utf8_file(big.string()), std::string(3, '\0'));
}

TEST_F(TextFileTest, WritesReplaceOrCreateExclusively) {
  fs::path path = dir / "out.mod";
  write_text_file(path, "one\n");
  write_text_file(path, "two");
  EXPECT_EQ(bytes_of(path), "two");

  FileError exists = failure([&] { write_text_file(path, "three", WriteMode::CreateExclusive); });
  EXPECT_STREQ(exists.kind(), "FileExistsError");
  EXPECT_EQ(bytes_of(path), "two");

  // A symbolic link, even one to nothing, is never followed.
  fs::path target = dir / "target.txt";
  fs::create_symlink(target, dir / "link.mod");
  EXPECT_THROW(write_text_file(dir / "link.mod", "x", WriteMode::CreateExclusive), FileError);
  EXPECT_FALSE(fs::exists(target));

  write_text_file(dir / "new.mod", "a\r\nb", WriteMode::CreateExclusive);
  EXPECT_EQ(bytes_of(dir / "new.mod"), "a\r\nb");  // no line-end translation
  EXPECT_STREQ(failure([&] { write_text_file(dir / "no" / "such.mod", "x"); }).kind(), "FileNotFoundError");
}

// A write that fails part way leaves the cut file by default. With
// CutFile::Remove it takes back the file it opened, and only that: a path
// that names another file (here a symbolic link, whose target the write
// opened) keeps it.
TEST_F(TextFileTest, AWriteThatFailsPartWayRemovesOnlyTheFileItOpened) {
  const std::string text(100, 'x'), cut = text.substr(0, 10);
  fs::path target = put("target.mod", "old");
  fs::create_symlink(target, dir / "link.mod");
  {
    ostrel::testing::FileSizeLimit limit(cut.size());
    EXPECT_EQ(failure([&] { write_text_file(dir / "kept.mod", text); }).message(),
              "[Errno 27] File too large: " + py_str_repr((dir / "kept.mod").string()));
    EXPECT_STREQ(
        failure([&] { write_text_file(dir / "new.mod", text, WriteMode::CreateExclusive, CutFile::Remove); }).kind(),
        "OSError");
    failure([&] { write_text_file(dir / "link.mod", text, WriteMode::Replace, CutFile::Remove); });
  }
  EXPECT_EQ(bytes_of(dir / "kept.mod"), cut);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "new.mod")));
  EXPECT_TRUE(fs::is_symlink(dir / "link.mod"));
  EXPECT_EQ(bytes_of(target), cut);
}

TEST_F(TextFileTest, AtomicReplaceUsesAFreshTemporarySibling) {
  fs::path path = put("settings.json", "old");
  fs::path tmp = temporary_sibling(path);
  EXPECT_EQ(tmp, dir / "settings.json.tmp");

  // A stale temporary file and a planted link at the temporary name are
  // removed, never written through.
  fs::path victim = put("victim.txt", "keep");
  fs::create_symlink(victim, tmp);
  replace_file_atomically(path, "new");
  EXPECT_EQ(bytes_of(path), "new");
  EXPECT_EQ(bytes_of(victim), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));

  put("settings.json.tmp", "half-written");
  replace_file_atomically(path, "newer");
  EXPECT_EQ(bytes_of(path), "newer");
  EXPECT_FALSE(fs::exists(tmp));
  replace_file_atomically(dir / "fresh.json", "");
  EXPECT_EQ(bytes_of(dir / "fresh.json"), "");
}

TEST_F(TextFileTest, AtomicReplaceFailuresLeaveTheFileAndNoTemporary) {
  // The target is a directory: the rename fails, the temporary goes away.
  fs::create_directory(dir / "taken");
  put("taken/inside", "x");
  EXPECT_THROW(replace_file_atomically(dir / "taken", "doc"), FileError);
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_FALSE(fs::exists(dir / "taken.tmp"));

  // The temporary name is a directory: nothing is written.
  fs::path path = put("s.json", "old");
  fs::create_directory(temporary_sibling(path));
  EXPECT_STREQ(failure([&] { replace_file_atomically(path, "doc"); }).kind(), "IsADirectoryError");
  EXPECT_EQ(bytes_of(path), "old");
}

// Runs `write` in a child process whose files may grow to 64 bytes at most:
// a longer write stops there, killed by SIGXFSZ (`killed`) or failing with
// EFBIG. Gives the child's wait status.
int write_with_small_file_limit(bool killed, const std::function<void()>& write) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit limit {
      64, 64
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    if (!killed) ::signal(SIGXFSZ, SIG_IGN);
    try {
      write();
    } catch (const FileError& e) {
      ::_exit(std::string(e.message()).find("[Errno 27]") == 0 ? 3 : 4);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(TextFileTest, ReplaceInFullLeavesTheOldFileWholeWhenKilledOrFailing) {
  const std::string old_text = "int n = ...;\n";
  const std::string long_text(4096, 'x');
  fs::path path = put("diet.mod", old_text);
  ::chmod(path.c_str(), 0640);

  auto siblings = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path() != path) names.push_back(entry.path().filename().string());
    }
    return names;
  };
  int status = write_with_small_file_limit(true, [&] { replace_file_in_full(path, long_text); });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(bytes_of(path), old_text);
  // The killed write leaves its sibling behind, named with its process id.
  ASSERT_EQ(siblings().size(), 1u);
  EXPECT_EQ(siblings()[0].rfind(".diet.mod.saving-", 0), 0u) << siblings()[0];

  // The failed one removes its own, and the sibling of the killed one.
  status = write_with_small_file_limit(false, [&] { replace_file_in_full(path, long_text); });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);  // reported as EFBIG, naming the file
  EXPECT_EQ(bytes_of(path), old_text);
  EXPECT_EQ(siblings(), std::vector<std::string>{});

  status = write_with_small_file_limit(true, [&] { replace_file_in_full(path, long_text); });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(siblings().size(), 1u);
  // The next save removes the killed writer's sibling.
  replace_file_in_full(path, long_text);
  EXPECT_EQ(bytes_of(path), long_text);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TextFileTest, ReplaceInFullReplacesALinksTargetAndCreatesNewFiles) {
  fs::create_directory(dir / "real");
  fs::path target = put("real/knapsack.mod", "old");
  ::chmod(target.c_str(), 0755);
  fs::create_symlink(fs::path("real") / "knapsack.mod", dir / "link.mod");
  replace_file_in_full(dir / "link.mod", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link.mod"));
  EXPECT_EQ(bytes_of(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));

  replace_file_in_full(dir / "fresh.mod", "a\r\nb");
  EXPECT_EQ(bytes_of(dir / "fresh.mod"), "a\r\nb");
  EXPECT_EQ(fs::status(dir / "fresh.mod").permissions(), fs::perms(0666 & ~[] {
              mode_t m = ::umask(0);
              ::umask(m);
              return m;
            }()));
  EXPECT_STREQ(failure([&] { replace_file_in_full(dir / "no" / "such.mod", "x"); }).kind(), "FileNotFoundError");
  fs::create_directory(dir / "taken");
  EXPECT_STREQ(failure([&] { replace_file_in_full(dir / "taken", "x"); }).kind(), "IsADirectoryError");
}

// "ok", "ok; <what the save says>", or the failure's kind and message.
std::string replace_reporting(const fs::path& path, const std::string& text) {
  try {
    std::string notice = replace_file_in_full(path, text);
    return notice.empty() ? "ok" : "ok; " + notice;
  } catch (const FileError& e) {
    return std::string(e.kind()) + ": " + e.message();
  }
}

// The write rules for a file that is there: what is refused, what is written
// in place (same inode), what is replaced through a sibling (new inode), and
// that owner, group and mode stay. Cases marked `other` are written by a
// second user (nobody, or uid 65534 where there is none), which needs root;
// that user works in own_folder, whose tmp/ takes the copy of the old text
// when the file's folder refuses it (in `bare` cases it works in a folder
// without one).
TEST_F(TextFileTest, ReplaceInFullFollowsTheWriteRulesForExistingFiles) {
  // The child of a process with threads could hang on a lock another
  // thread held at the fork.
  ASSERT_EQ(ostrel::testing::thread_count(), 1);
  const bool as_root = ::geteuid() == 0;
  const uid_t other_uid = ostrel::testing::second_user().uid;
  const gid_t other_gid = ostrel::testing::second_user().gid;
  std::string cannot_switch = as_root ? "" : "acting as a second user needs root";
  if (as_root && !ostrel::testing::run_as(
                     other_uid, other_gid, "/", [] { return std::string(); }, cannot_switch)) {
    ASSERT_FALSE(cannot_switch.empty());
  }
  const bool can_switch = cannot_switch.empty();
  fs::permissions(dir, fs::perms(0755));
  fs::create_directory(dir / "root_folder");  // nobody may not add files here
  fs::create_directory(dir / "own_folder");
  fs::create_directory(dir / "own_folder/tmp");
  ::chown((dir / "own_folder").c_str(), other_uid, other_gid);
  ::chown((dir / "own_folder/tmp").c_str(), other_uid, other_gid);
  auto file = [&](const std::string& name, mode_t mode, uid_t uid, gid_t gid) {
    fs::path p = put(name, "old text\n");
    ::chown(p.c_str(), uid, gid);
    ::chmod(p.c_str(), mode);
    return p;
  };
  enum Outcome { Replaced, InPlace, Refused };
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // the path written to
    bool other;                      // written by the second user
    Outcome outcome;
    std::string failure;  // kind and message, for Refused; part of what
                          // the save says, for InPlace without a copy
    bool bare = false;    // the second user works where there is no tmp/
  } cases[] = {
      {"named pipe",
       [&] {
         ::mkfifo((dir / "pipe.mod").c_str(), 0644);
         return dir / "pipe.mod";
       },
       false, Refused, "OSError: not a regular file (a named pipe): '" + (dir / "pipe.mod").string() + "'"},
      // A device node of its own (never a system one: a faulty write would
      // replace it), reached through a link.
      {"link to a device",
       [&] {
         ::mknod((dir / "null.dev").c_str(), S_IFCHR | 0666, ::makedev(1, 3));
         fs::create_symlink("null.dev", dir / "null.mod");
         return dir / "null.mod";
       },
       false, Refused, "OSError: not a regular file (a character device): '" + (dir / "null.mod").string() + "'"},
      {"socket",
       [&] {
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, (dir / "sock.mod").c_str(), sizeof addr.sun_path - 1);
         ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
         ::close(s);
         return dir / "sock.mod";
       },
       false, Refused, "OSError: not a regular file (a socket): '" + (dir / "sock.mod").string() + "'"},
      {"folder",
       [&] {
         fs::create_directory(dir / "folder.mod");
         return dir / "folder.mod";
       },
       false, Refused, "IsADirectoryError: [Errno 21] Is a directory: '" + (dir / "folder.mod").string() + "'"},
      {"read-only file", [&] { return file("ro.mod", 0444, ::geteuid(), ::getegid()); }, false, Refused,
       "PermissionError: '" + (dir / "ro.mod").string() + "' is read-only"},
      {"hard link",
       [&] {
         fs::path p = file("linked.mod", 0644, ::geteuid(), ::getegid());
         fs::create_hard_link(p, dir / "other_name.mod");
         return p;
       },
       false, InPlace, ""},
      {"plain file", [&] { return file("plain.mod", 0640, ::geteuid(), ::getegid()); }, false, Replaced, ""},
      {"another owner and group (root keeps both)", [&] { return file("theirs.mod", 0640, other_uid, other_gid); },
       false, Replaced, ""},
      {"another user's file in one's own folder", [&] { return file("own_folder/theirs.mod", 0644, 0, 0); }, true,
       Refused, "PermissionError: '" + (dir / "own_folder/theirs.mod").string() + "' is read-only"},
      {"own file in a folder that refuses new files (the copy goes to tmp/)",
       [&] { return file("root_folder/mine.mod", 0644, other_uid, other_gid); }, true, InPlace, ""},
      {"own file in a folder that refuses new files, no tmp/ at hand",
       [&] { return file("root_folder/bare.mod", 0644, other_uid, other_gid); }, true, InPlace,
       "' was written in place with no copy of its old text ([Errno 13] Permission denied: '" +
           (dir / "root_folder/bare.mod.old-").string(),
       true},
      {"writable file whose owner cannot be kept", [&] { return file("own_folder/shared.mod", 0666, 0, other_gid); },
       true, InPlace, ""},
      {"own file whose group cannot be kept", [&] { return file("own_folder/group.mod", 0660, other_uid, 0); }, true,
       InPlace, ""},
  };
  const std::string new_text = "new text, longer than the old one\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other && !can_switch) continue;  // said at the end
    const fs::path path = c.make();
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
      EXPECT_FALSE(as_root) << "could not be made";
      continue;  // a device node needs root; said at the end
    }
    const std::string result = c.other ? ostrel::testing::run_as(
                                             other_uid, other_gid, c.bare ? dir : dir / "own_folder",
                                             [&] { return replace_reporting(path, new_text); }, cannot_switch)
                                             .value_or(cannot_switch)
                                       : replace_reporting(path, new_text);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);  // the kind of file and its bits
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (c.outcome == Refused) {
      EXPECT_EQ(result, c.failure);
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(bytes_of(path), "old text\n");
      }
      continue;
    }
    if (c.failure.empty()) {
      EXPECT_EQ(result, "ok");
    } else {
      EXPECT_EQ(result.rfind("ok; '" + path.string() + c.failure, 0), 0u) << result;
    }
    EXPECT_EQ(bytes_of(path), new_text);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (c.outcome == InPlace) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
      EXPECT_NE(after.st_ino, before.st_ino);
    }
  }
  EXPECT_EQ(bytes_of(dir / "other_name.mod"), new_text);  // the hard link's other name
  EXPECT_TRUE(fs::is_symlink(dir / "null.mod"));
  // Shorter text written in place leaves no tail of the old one.
  replace_file_in_full(dir / "linked.mod", "x");
  EXPECT_EQ(bytes_of(dir / "other_name.mod"), "x");
  // No copy of an old text outlives its save.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".old-"), std::string::npos) << entry.path();
  }
  if (!can_switch) GTEST_SKIP() << "the cases of a second user and of a device were skipped: " << cannot_switch;
}

// In place, what the file size limit (64 bytes here) will not take is
// refused before the old text is touched, and the old text stays whole in
// both names: whether the new text is longer than the old (its space is
// reserved) or not, and whether a copy of the old text can be made or not
// (an old text past the limit cannot be copied).
TEST_F(TextFileTest, AnInPlaceWriteThatCannotGetItsSpaceLeavesTheOldText) {
  struct Case {
    const char* name;
    std::string old_text, new_text;
  } cases[] = {
      {"longer than the old text", std::string(40, 'o'), std::string(4096, 'n')},
      {"as long as an old text past the limit", std::string(4096, 'o'),
       "NN" + std::string(4000, 'o') + "NN" + std::string(92, 'o')},
      {"shorter than an old text past the limit", std::string(4096, 'o'), std::string(100, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path path = put("linked.mod", c.old_text);
    fs::create_hard_link(path, dir / "second.mod");
    int status = write_with_small_file_limit(false, [&] { replace_file_in_full(path, c.new_text); });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);  // EFBIG, naming the file
    // (Compared as a truth: a cut text would fill the log.)
    EXPECT_TRUE(bytes_of(path) == c.old_text);
    EXPECT_TRUE(bytes_of(dir / "second.mod") == c.old_text);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // no copy left
  }
}

// A save in place killed while it copies the old text (past a file size
// limit) leaves that copy under a hidden name, never under the name of a
// whole copy; the next save of the file removes it.
TEST_F(TextFileTest, ACopyCutOffWhileWrittenNeverHasAWholeCopysName) {
  const std::string old_text(4096, 'o');
  const fs::path path = put("linked.mod", old_text);
  fs::create_hard_link(path, dir / "second.mod");
  const int status = write_with_small_file_limit(true, [&] { replace_file_in_full(path, "new\n"); });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(bytes_of(path), old_text);
  int partial = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".old-") == std::string::npos) continue;
    if (name.starts_with(".linked.mod.old-") && name.ends_with(".partial")) {
      ++partial;
    } else {
      EXPECT_EQ(bytes_of(entry.path()), old_text) << name << " is no whole copy";
    }
  }
  EXPECT_EQ(partial, 1);
  EXPECT_TRUE(cut_off_save_copies(path).empty());

  replace_file_in_full(path, "new\n");
  EXPECT_EQ(bytes_of(dir / "second.mod"), "new\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// At each save of a file, what cut-off saves of it left beside it is looked
// at: the partial copies and siblings of writers that no longer run go;
// those of running writers (another user's too) stay, and so does every
// whole copy, which is listed, newest first, while its writer no longer
// runs. Files of other names are no concern, nor is the working folder's
// tmp/ for a file whose folder takes new files: a save of it puts nothing
// there, so what is there is another file's of the same name.
TEST_F(TextFileTest, ASaveRemovesOnlyTheUnfinishedLeftoversOfEndedWriters) {
  const std::string dead = std::to_string(ostrel::testing::ended_process_id());
  const std::string live = std::to_string(::getpid());
  struct Case {
    std::string name;  // in dir
    bool kept;
  };
  const std::vector<Case> cases = {
      {".f.mod.old-" + dead + ".partial", false},
      {".f.mod.old-" + dead + "-2.partial", false},
      {".f.mod.saving-" + dead + "-a1B2c3", false},
      {"tmp/.f.mod.old-" + dead + ".partial", true},
      {".f.mod.old-" + live + ".partial", true},
      {".f.mod.saving-" + live + "-a1B2c3", true},
      {".f.mod.saving-1-a1B2c3", true},  // init: running, and another user's unless root
      {"f.mod.old-" + dead, true},
      {"tmp/f.mod.old-" + dead + "-3", true},
      {"f.mod.old-" + live, true},
      {".g.mod.old-" + dead + ".partial", true},
      {".f.mod.old-" + dead + ".partial.bak", true},
      {".f.mod.saving-" + dead + "-a1B2", true},
      {".f.mod.old-" + dead + "x.partial", true},
  };
  fs::create_directory(dir / "tmp");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  for (bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "written in place" : "replaced by a sibling");
    const fs::path path = put("f.mod", "old\n");
    if (linked) fs::create_hard_link(path, dir / "second.mod");
    for (const Case& c : cases) put(c.name, "left");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir / ("f.mod.old-" + dead), now - std::chrono::hours(2));
    fs::last_write_time(dir / ("tmp/f.mod.old-" + dead + "-3"), now - std::chrono::hours(1));
    replace_file_in_full(path, "new\n");
    EXPECT_EQ(bytes_of(path), "new\n");
    for (const Case& c : cases) {
      EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
      if (c.kept && fs::exists(dir / c.name)) {
        EXPECT_EQ(bytes_of(dir / c.name), "left") << c.name;  // nothing was written over
      }
    }
    std::vector<std::string> copies;
    for (const fs::path& copy : cut_off_save_copies("f.mod")) copies.push_back(copy.filename().string());
    EXPECT_EQ(copies, (std::vector<std::string>{"f.mod.old-" + dead}));
    for (const Case& c : cases) fs::remove(dir / c.name);
    fs::remove(dir / "second.mod");
  }
  fs::current_path(cwd);
  EXPECT_TRUE(writer_has_ended(std::stol(dead)));
  EXPECT_FALSE(writer_has_ended(::getpid()));
  EXPECT_FALSE(writer_has_ended(1));
  EXPECT_FALSE(writer_has_ended(0));
}

// A file whose folder takes no new file keeps the copy of its old text in
// the working folder's tmp/: there its save removes the partial copies of
// ended writers, leaves a running writer's, and lists the whole copies.
TEST_F(TextFileTest, TheLeftoversInTmpAreTheFilesOwnWhenItsFolderTakesNoNewFile) {
  ASSERT_EQ(ostrel::testing::thread_count(), 1);  // a second user's child is forked without exec
  const std::string dead = std::to_string(ostrel::testing::ended_process_id());
  const std::string live = std::to_string(::getpid());
  fs::permissions(dir, fs::perms(0755));  // open to a second user
  fs::create_directory(dir / "ro");
  fs::create_directory(dir / "tmp");
  const fs::path path = put("ro/f.mod", "old\n");
  const std::string removed = "tmp/.f.mod.old-" + dead + ".partial";
  const std::vector<std::string> kept = {"tmp/.f.mod.old-" + live + ".partial", "tmp/f.mod.old-" + dead};
  put(removed, "left");
  for (const std::string& name : kept) put(name, "left");
  std::string cannot_switch;
  const std::optional<std::string> said = ostrel::testing::run_where_folder_takes_no_new_file(
      dir / "ro", {path, dir / "tmp"}, dir,
      [&] {
        std::string out = replace_reporting(path, "new\n");
        for (const fs::path& copy : cut_off_save_copies(path)) out += " " + copy.filename().string();
        return out;
      },
      cannot_switch);
  if (!said) GTEST_SKIP() << cannot_switch;
  EXPECT_EQ(*said, "ok f.mod.old-" + dead);  // "ok": a copy of the old text was made, in tmp/
  EXPECT_EQ(bytes_of(path), "new\n");
  EXPECT_FALSE(fs::exists(dir / removed));
  for (const std::string& name : kept) EXPECT_EQ(bytes_of(dir / name), "left") << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "tmp"), fs::directory_iterator()),
            2);  // the save's own copy went
}

// The names of a save's own files: as they always were while they fit the
// folder; past its limit, the file's part cut on a character boundary with
// a hash of the whole name after it. The leftover scanner finds each name
// the namer makes, and no other file's.
TEST(SaveFileNames, FitTheFolderAndAreFoundAsMade) {
  using K = SaveFileKind;
  struct Case {
    SaveFileName what;
    std::string name;  // the one "m.mod" gets
  };
  const std::vector<Case> cases = {
      {{K::Temporary, 0, 1, ""}, "m.mod.tmp"},
      {{K::Sibling, 1234, 1, "a1B2c3"}, ".m.mod.saving-1234-a1B2c3"},
      {{K::WholeCopy, 1234, 1, ""}, "m.mod.old-1234"},
      {{K::WholeCopy, 1234, 2, ""}, "m.mod.old-1234-2"},
      {{K::PartialCopy, 4194304, 100, ""}, ".m.mod.old-4194304-100.partial"},
  };
  const std::string shared(250, 'n');
  const std::string longest = shared + "a.mod", other = shared + "b.mod";  // 255 bytes each
  const std::string just_fits(255 - std::string(".old-1234").size(), 'f');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save_file_name("m.mod", c.what, 255), c.name);
    if (c.what.kind != K::Temporary) {
      EXPECT_EQ(parse_save_file_name(c.name, "m.mod", 255), c.what);
      EXPECT_EQ(parse_save_file_name(c.name, "n.mod", 255), std::nullopt);
    }
    for (std::size_t name_max : {std::size_t{255}, std::size_t{143}}) {
      const std::string made = save_file_name(longest, c.what, name_max);
      EXPECT_LE(made.size(), name_max) << made;
      EXPECT_NE(made, save_file_name(other, c.what, name_max));
      if (c.what.kind == K::Temporary) continue;
      EXPECT_EQ(parse_save_file_name(made, longest, name_max), c.what) << made;
      EXPECT_EQ(parse_save_file_name(made, other, name_max), std::nullopt) << made;
    }
  }
  // A name that fits with not a byte to spare is as it always was.
  EXPECT_EQ(save_file_name(just_fits, {K::WholeCopy, 1234, 1, ""}, 255), just_fits + ".old-1234");
  EXPECT_EQ(save_file_name(just_fits, {K::WholeCopy, 1234, 1, ""}, 255).size(), 255u);
  // Names of no save, or of another kind's shape, are not found.
  for (const char* entry : {"m.mod.old-1234-1", "m.mod.old-01234", "m.mod.tmp", "m.mod.old-1234x",
                            ".m.mod.saving-1234-a1B2", "m.mod.old-1234.partial"}) {
    EXPECT_EQ(parse_save_file_name(entry, "m.mod", 255), std::nullopt) << entry;
  }
  // A character of two, three or four bytes at any place about the cut
  // stays whole.
  for (const std::string character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x99\x82"}) {
    for (std::size_t at = 210; at < 222; ++at) {
      std::string name = std::string(at, 'a') + character;
      name += std::string(255 - name.size(), 'z');
      const std::string made = save_file_name(name, {K::PartialCopy, 1234, 2, ""}, 255);
      EXPECT_TRUE(is_valid_utf8(made)) << at;
      EXPECT_LE(made.size(), 255u);
      EXPECT_EQ(parse_save_file_name(made, name, 255), (SaveFileName{K::PartialCopy, 1234, 2, ""}));
    }
  }
}

// A file whose name has the longest length a folder takes is saved both
// ways (through a sibling, and in place with a copy of its old text), and
// what its cut-off saves leave is found as for any file: the partial copy
// goes at the next save, the whole copy stays and is listed.
TEST_F(TextFileTest, AFileWithTheLongestNameIsSavedAndItsCutOffCopiesFound) {
  const std::string name = std::string(251, 'n') + ".mod";
  const std::string old_text(4096, 'o');
  const fs::path path = put(name, old_text);
  EXPECT_EQ(replace_file_in_full(path, "sibling\n"), "");
  EXPECT_EQ(bytes_of(path), "sibling\n");
  fs::create_hard_link(path, dir / "second.mod");
  EXPECT_EQ(replace_file_in_full(path, "in place\n"), "");  // with a copy of the old text
  EXPECT_EQ(bytes_of(dir / "second.mod"), "in place\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

  // Cut off while the copy is written: a partial copy, no whole one.
  put(name, old_text);
  const int status = write_with_small_file_limit(true, [&] { replace_file_in_full(path, "new\n"); });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  EXPECT_TRUE(cut_off_save_copies(path).empty());
  // Cut off once the copy is whole, just before the file changes.
  const pid_t writer = ::fork();
  if (writer == 0) {
    replace_file_in_full(path, "new\n", [] { ::_exit(0); });
    ::_exit(1);
  }
  int writer_status = 0;
  ::waitpid(writer, &writer_status, 0);
  ASSERT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0) << writer_status;
  const fs::path copy = dir / save_file_name(name, {SaveFileKind::WholeCopy, writer, 1, ""}, 255);
  EXPECT_EQ(cut_off_save_copies(path), std::vector<fs::path>{copy});
  EXPECT_EQ(bytes_of(copy), old_text);

  EXPECT_EQ(replace_file_in_full(path, "new\n"), "");
  EXPECT_EQ(bytes_of(dir / "second.mod"), "new\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{name, copy.filename().string(), "second.mod"}));
}

// What a traced child does to files, in order: each write (write, pwrite,
// ftruncate), sync (fsync, fdatasync), removal and new name (rename, link),
// with the file's path (the new name's for a new name).
struct FileStep {
  enum Kind { Write, Sync, Remove, Name } kind;
  std::string path;
};

// A NUL-ended string from the traced process's memory.
std::string string_of(pid_t pid, std::uint64_t address) {
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  mem.seekg(static_cast<std::streamoff>(address));
  std::string text;
  std::getline(mem, text, '\0');
  return text;
}

// Runs `act` in a child traced at each system call; `at_step` sees every
// step as it is about to happen, the child stopped. False when tracing is
// not allowed here.
bool trace_file_steps(const std::function<void()>& act, const std::function<void(const FileStep&)>& at_step) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(5);
    ::raise(SIGSTOP);
    act();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) return false;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int signal = 0;
  while (::ptrace(PTRACE_SYSCALL, pid, nullptr, signal) == 0 && ::waitpid(pid, &status, 0) == pid &&
         WIFSTOPPED(status)) {
    signal = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const auto nr = static_cast<long>(info.entry.nr);
    const auto* args = info.entry.args;
    auto fd_path = [&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(args[0]), ec).string();
    };
    if (nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_ftruncate) at_step({FileStep::Write, fd_path()});
    if (nr == SYS_fsync || nr == SYS_fdatasync) at_step({FileStep::Sync, fd_path()});
#ifdef SYS_unlink
    if (nr == SYS_unlink) at_step({FileStep::Remove, string_of(pid, args[0])});
#endif
    if (nr == SYS_unlinkat) at_step({FileStep::Remove, string_of(pid, args[1])});
    if (nr == SYS_renameat2 || nr == SYS_linkat) at_step({FileStep::Name, string_of(pid, args[3])});
#ifdef SYS_rename
    if (nr == SYS_rename || nr == SYS_link) at_step({FileStep::Name, string_of(pid, args[1])});
#endif
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Before the first old byte changes, a whole copy of the old text is on
// disk: written and synced under a hidden name, then given its own and the
// folder synced. The copy goes only once the new text is synced. Seen
// through the system calls of a real save.
TEST_F(TextFileTest, AnInPlaceWriteSyncsACopyOfTheOldTextFirstAndDropsItLast) {
  const std::string old_text(300000, 'o');
  const std::string new_text = std::string(200000, 'n') + "\n";
  const fs::path path = put("linked.mod", old_text);
  fs::create_hard_link(path, dir / "second.mod");
  const std::string file = fs::canonical(path).string();
  const std::string folder = fs::canonical(dir).string();
  std::vector<FileStep> steps;
  std::string partial;  // the path other than the file written first
  std::string copy;     // the name it was given
  std::string copy_text_at_first_write;
  std::map<std::string, bool> synced;  // since its last write (a folder: since a name was given)
  bool partial_synced_when_named = false;
  bool ready_at_first_write = false;           // the copy named, the folder synced, the partial name gone
  std::optional<bool> file_synced_at_removal;  // at the copy's first removal
  const bool traced =
      trace_file_steps([&] { replace_file_in_full(path, new_text); },
                       [&](const FileStep& step) {
                         const bool first_write = step.kind == FileStep::Write && step.path == file &&
                                                  std::none_of(steps.begin(), steps.end(), [&](const FileStep& s) {
                                                    return s.kind == FileStep::Write && s.path == file;
                                                  });
                         if (step.kind == FileStep::Write && step.path != file && partial.empty()) partial = step.path;
                         if (step.kind == FileStep::Name && copy.empty()) {
                           copy = (fs::path(folder) / fs::path(step.path).filename()).string();
                           partial_synced_when_named = synced[partial];
                           synced[folder] = false;
                         }
                         if (first_write && !copy.empty()) {
                           copy_text_at_first_write = bytes_of(copy);
                           ready_at_first_write = synced[folder] && !fs::exists(partial);
                         }
                         if (step.kind == FileStep::Remove && !copy.empty() &&
                             fs::path(step.path).filename() == fs::path(copy).filename() && !file_synced_at_removal)
                           file_synced_at_removal = synced[file];
                         if (step.kind != FileStep::Name) synced[step.path] = step.kind == FileStep::Sync;
                         steps.push_back(step);
                       });
  if (!traced && steps.empty()) GTEST_SKIP() << "system calls cannot be traced here";
  ASSERT_TRUE(traced);
  ASSERT_FALSE(partial.empty()) << "no copy was written";
  ASSERT_FALSE(copy.empty()) << "the copy was never named";
  EXPECT_EQ(fs::path(partial).filename().string(), "." + fs::path(copy).filename().string() + ".partial");
  EXPECT_EQ(fs::path(copy).filename().string().rfind("linked.mod.old-", 0), 0u) << copy;
  EXPECT_TRUE(partial_synced_when_named);
  EXPECT_EQ(copy_text_at_first_write, old_text);
  EXPECT_TRUE(ready_at_first_write);
  EXPECT_EQ(file_synced_at_removal, std::optional<bool>(true));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(bytes_of(dir / "second.mod"), new_text);
}

// A save of a large hard-linked file killed at points spread over its run:
// each time the old or the new text is whole, in the file or in the copy of
// the old text. TEXT_FILE_KILL_ROUNDS sets the number of kills.
TEST_F(TextFileTest, KillingAnInPlaceWriteLeavesTheOldOrTheNewTextWhole) {
  const char* rounds_env = std::getenv("TEXT_FILE_KILL_ROUNDS");
  const int rounds = rounds_env ? std::atoi(rounds_env) : 10;
  const std::string old_text(64u << 20, 'o');
  const std::string new_text(64u << 20, 'n');
  const fs::path path = dir / "big.mod";
  auto start_over = [&] {
    fs::remove(path);
    fs::remove(dir / "second.mod");
    std::ofstream(path, std::ios::binary) << old_text;
    fs::create_hard_link(path, dir / "second.mod");
  };
  start_over();
  const auto begun = std::chrono::steady_clock::now();
  replace_file_in_full(path, new_text);
  const auto save_time = std::chrono::steady_clock::now() - begun;
  ASSERT_EQ(bytes_of(path), new_text);
  int in_file_old = 0, in_file_new = 0, in_copy = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    start_over();
    pid_t pid = ::fork();
    if (pid == 0) {
      replace_file_in_full(path, new_text);
      ::_exit(0);
    }
    std::this_thread::sleep_for(save_time * (round + 0.5) / rounds);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string in_file = bytes_of(path);
    const fs::path copy = dir / ("big.mod.old-" + std::to_string(pid));
    if (in_file == old_text) {
      ++in_file_old;
    } else if (in_file == new_text) {
      ++in_file_new;
    } else {
      ASSERT_EQ(fs::exists(copy) ? bytes_of(copy) : "(no copy)", old_text) << "the old text is lost";
      ++in_copy;
    }
    // A file named as a copy is a whole one, wherever the kill came.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with("big.mod.old-")) {
        EXPECT_TRUE(bytes_of(entry.path()) == old_text) << entry.path() << " is no whole copy";
      }
    }
    fs::remove(copy);
  }
  // What the killed saves left unfinished goes at the next one.
  replace_file_in_full(path, new_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  std::cout << rounds << " kills: the old text whole in the file " << in_file_old << ", the new " << in_file_new
            << ", the old in its copy " << in_copy << "\n";
}

// The last look comes once everything but the replacing itself is done,
// with the old text still in the file; what it throws leaves the file as it
// was and nothing beside it. Both ways of replacing: a rename over the file,
// and a write in place (a file with a second link).
TEST_F(TextFileTest, ReplaceInFullTakesItsLastLookJustBeforeTheOldTextGoes) {
  struct Stop {};
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "renamed over");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = put("x.dat", "old text");
    if (in_place) fs::create_hard_link(path, dir / "second.dat");
    const auto entries = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<std::string> before = entries();
    int looks = 0;
    bool new_text_ready = false;
    const auto look = [&] {
      ++looks;
      EXPECT_EQ(bytes_of(path), "old text");
      for (const auto& e : fs::directory_iterator(dir)) new_text_ready |= bytes_of(e.path()) == "new text";
    };
    EXPECT_THROW(replace_file_in_full(path, "new text",
                                      [&] {
                                        look();
                                        throw Stop{};
                                      }),
                 Stop);
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(new_text_ready, !in_place);  // the sibling is written in full first
    EXPECT_EQ(bytes_of(path), "old text");
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(replace_file_in_full(path, "new text", look), "");
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(bytes_of(path), "new text");
    EXPECT_EQ(entries(), before);
  }
}

TEST_F(TextFileTest, RemoveRefusesDirectories) {
  fs::path path = put("gone.txt", "x");
  remove_file(path);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_STREQ(failure([&] { remove_file(path); }).kind(), "FileNotFoundError");
  fs::create_directory(dir / "empty");
  EXPECT_THROW(remove_file(dir / "empty"), FileError);
  EXPECT_TRUE(fs::exists(dir / "empty"));
}

}  // namespace
