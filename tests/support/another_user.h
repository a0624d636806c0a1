// Acting as another user, for tests of what a second user's files and
// folders allow. Switching users needs root; a test that cannot switch says
// so (GTEST_SKIP) rather than passing silently.
//
//     std::string why;
//     const ostrel::testing::User other = ostrel::testing::second_user();
//     std::optional<std::string> said = ostrel::testing::run_as(other.uid, other.gid, dir, [] { ... }, why);
//
// The child is forked without exec: call it from a process with one thread
// (thread_count() == 1), or it could hang on a lock another thread held.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

struct User {
  uid_t uid;
  gid_t gid;
};

// nobody (and nogroup), or uid and gid 65534 where there are none.
inline User second_user() {
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  return {nobody ? nobody->pw_uid : 65534, nogroup ? nogroup->gr_gid : nobody ? nobody->pw_gid : 65534};
}

// The number of threads of this process, from /proc.
inline int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// What `act` gives when run as another user: a forked child (no exec, so
// nothing of the build folder needs loading) drops the supplementary groups,
// then takes `gid` and `uid` for good, enters `cwd` and reports through a
// pipe. nullopt, with `why` set, when the child cannot become that user.
inline std::optional<std::string> run_as(uid_t uid, gid_t gid, const std::filesystem::path& cwd,
                                         const std::function<std::string()>& act, std::string& why) {
  int fds[2];
  if (::pipe(fds) != 0) {
    why = "no pipe";
    return std::nullopt;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    int code = 0;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      out = std::string("cannot switch to uid ") + std::to_string(uid) + ": " + std::strerror(errno);
      code = 2;
    } else if (::chdir(cwd.c_str()) != 0) {
      out = "cannot enter " + cwd.string() + ": " + std::strerror(errno);
    } else {
      out = act();
    }
    for (std::size_t at = 0; at < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    why = out;
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
  return out;
}

// Runs `act` in `cwd` as a user to whom `folder` gives no new file. Root
// adds files to any folder, so root runs it as second_user(), with `folder`
// made root's and 0755 and each of `theirs` (what that user must write or
// remove files in) handed to that user; the way to `cwd` and to the files
// must be open to it. Anyone else runs it as itself, with `folder` made 0555
// for the while. nullopt, with `why` set, when root cannot switch.
inline std::optional<std::string> run_where_folder_takes_no_new_file(const std::filesystem::path& folder,
                                                                     const std::vector<std::filesystem::path>& theirs,
                                                                     const std::filesystem::path& cwd,
                                                                     const std::function<std::string()>& act,
                                                                     std::string& why) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms(0555));
    const fs::path back = fs::current_path();
    fs::current_path(cwd);
    std::string said = act();
    fs::current_path(back);
    fs::permissions(folder, fs::perms(0755));
    return said;
  }
  const User other = second_user();
  if (::chown(folder.c_str(), 0, 0) != 0) {
    why = "cannot make " + folder.string() + " root's: " + std::strerror(errno);
    return std::nullopt;
  }
  fs::permissions(folder, fs::perms(0755));
  for (const fs::path& path : theirs) {
    if (::chown(path.c_str(), other.uid, other.gid) != 0) {
      why = "cannot hand " + path.string() + " over: " + std::strerror(errno);
      return std::nullopt;
    }
  }
  return run_as(other.uid, other.gid, cwd, act, why);
}

}  // namespace ostrel::testing
