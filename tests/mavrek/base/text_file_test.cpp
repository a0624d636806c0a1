// Whole-file reading and writing: strict UTF-8 with universal line ends,
// Python's wording of failures, exclusive creation and atomic replacement.
#include "mavrek/base/text_file.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "ostrel_studio/tk/child_role.h"
#include "support/child_process.h"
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
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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

  int status = write_with_small_file_limit(true, [&] { replace_file_in_full(path, long_text); });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(bytes_of(path), old_text);

  status = write_with_small_file_limit(false, [&] { replace_file_in_full(path, long_text); });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);  // reported as EFBIG, naming the file
  EXPECT_EQ(bytes_of(path), old_text);

  // Only the killed write leaves its sibling behind; the failed one removed its own.
  std::size_t siblings = 0;
  for (const auto& entry : fs::directory_iterator(dir)) siblings += entry.path() != path;
  EXPECT_EQ(siblings, 1u);

  replace_file_in_full(path, long_text);
  EXPECT_EQ(bytes_of(path), long_text);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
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

// Replaces a file as the user the child runs as; prints "ok" or the failure.
const ostrel::tk::ChildRoleRegistration kReplaceAsChild("replace-file-in-full", [](std::span<char* const> args) -> int {
  try {
    replace_file_in_full(args[0], args[1]);
    std::printf("ok");
  } catch (const FileError& e) {
    std::printf("%s: %s", e.kind(), e.message().c_str());
  }
  return 0;
});

// The write rules for a file that is there: what is refused, what is written
// in place (same inode), what is replaced through a sibling (new inode), and
// that owner, group and mode stay. Cases marked `other` run as the
// unprivileged user nobody, started through setpriv from root.
TEST_F(TextFileTest, ReplaceInFullFollowsTheWriteRulesForExistingFiles) {
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  const bool as_root = ::geteuid() == 0;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const bool can_switch = as_root && nobody && nogroup && ::access("/usr/bin/setpriv", X_OK) == 0;
  const uid_t other_uid = nobody ? nobody->pw_uid : 65534;
  const gid_t other_gid = nogroup ? nogroup->gr_gid : 65534;
  fs::permissions(dir, fs::perms(0755));
  fs::create_directory(dir / "root_folder");  // nobody may not add files here
  fs::create_directory(dir / "own_folder");
  ::chown((dir / "own_folder").c_str(), other_uid, other_gid);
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
    bool other;                      // written by nobody
    Outcome outcome;
    std::string failure;  // kind and message, for Refused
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
      {"own file in a folder that refuses new files",
       [&] { return file("root_folder/mine.mod", 0644, other_uid, other_gid); }, true, InPlace, ""},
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
    std::string result;
    if (c.other) {
      std::vector<std::string> args{"--reuid=nobody", "--regid=nogroup", "--clear-groups", self};
      for (const std::string& a : ostrel::tk::child_role_argv("replace-file-in-full", {path.string(), new_text}))
        args.push_back(a);
      auto child = ostrel::testing::run_program("/usr/bin/setpriv", args);
      ASSERT_EQ(child.exit_code, 0) << child.err;
      result = child.out;
    } else {
      try {
        replace_file_in_full(path, new_text);
        result = "ok";
      } catch (const FileError& e) {
        result = std::string(e.kind()) + ": " + e.message();
      }
    }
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
    EXPECT_EQ(result, "ok");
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
  if (!can_switch) GTEST_SKIP() << "the cases of another user and of a device need root and setpriv; they were skipped";
}

// In place, the new size is reserved before the old text is touched: a disk
// that cannot take it (here a file size limit) refuses the save and leaves
// the old text whole.
TEST_F(TextFileTest, AnInPlaceWriteThatCannotGetItsSpaceLeavesTheOldText) {
  const std::string old_text(40, 'o');
  fs::path path = put("linked.mod", old_text);
  fs::create_hard_link(path, dir / "second.mod");
  int status = write_with_small_file_limit(false, [&] { replace_file_in_full(path, std::string(4096, 'n')); });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);  // EFBIG, naming the file
  EXPECT_EQ(bytes_of(path), old_text);
  EXPECT_EQ(fs::hard_link_count(path), 2u);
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
