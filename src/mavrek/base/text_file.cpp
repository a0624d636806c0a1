#include "mavrek/base/text_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mavrek/base/value.h"

namespace mavrek {

namespace {

const char* kind_of_errno(int err) {
  switch (err) {
    case ENOENT: return "FileNotFoundError";
    case EACCES:
    case EPERM: return "PermissionError";
    case EISDIR: return "IsADirectoryError";
    case ENOTDIR: return "NotADirectoryError";
    case EEXIST: return "FileExistsError";
    default: return "OSError";
  }
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; false (errno set) when the close reports a failure.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes, int flags, bool sync, mode_t mode = 0666,
                CutFile cut = CutFile::Keep) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, mode));
  if (fd.get() < 0) throw file_error_from_errno(errno, path);
  // The file this write opened: only that one is removed after a failure,
  // never one another program put at the path meanwhile.
  struct stat opened {};
  const bool removable = cut == CutFile::Remove && ::fstat(fd.get(), &opened) == 0;
  try {
    write_all(fd.get(), bytes, path);
    if (sync && ::fsync(fd.get()) != 0) throw file_error_from_errno(errno, path);
    if (!fd.close()) throw file_error_from_errno(errno, path);
  } catch (...) {
    if (removable) {
      if (fd.get() >= 0) fd.close();
      struct stat now {};
      if (::lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
        ::unlink(path.c_str());
    }
    throw;
  }
}

// Python's wording of a byte that is no UTF-8: the first bad byte and its
// position in the file.
std::string decode_failure(std::string_view bytes, const std::filesystem::path& path) {
  std::size_t good = 0;
  // Grow the valid prefix one character at a time (at most 4 bytes each).
  while (good < bytes.size()) {
    std::size_t step = 1;
    while (step <= 4 && good + step <= bytes.size() && !is_valid_utf8(bytes.substr(good, step))) ++step;
    if (step > 4 || good + step > bytes.size()) break;
    good += step;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[good]));
  return "'utf-8' codec can't decode byte " + std::string(hex) + " in position " + std::to_string(good) + ": " +
         py_str_repr(path.string());
}

const char* special_file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

FileError not_a_regular_file(mode_t mode, const std::string& path) {
  return FileError("OSError",
                   "not a regular file (" + std::string(special_file_kind(mode)) + "): " + py_str_repr(path));
}

// A failure after an in-place write has begun.
FileError damaged(int err, const std::filesystem::path& path) {
  FileError e = file_error_from_errno(err, path);
  return FileError(e.kind(), std::string(e.message()) + " (the file may be damaged)");
}

FileError too_large(const std::string& path, std::uintmax_t max_bytes) {
  const std::string limit =
      max_bytes % (1u << 20) == 0 ? std::to_string(max_bytes >> 20) + " MB" : std::to_string(max_bytes) + " bytes";
  return FileError("OSError", "file too large (the limit is " + limit + "): " + py_str_repr(path));
}

}  // namespace

FileError::FileError(std::string kind, std::string message) : Exception(std::move(message)), kind_(std::move(kind)) {}
FileError::~FileError() = default;
const char* FileError::kind() const noexcept { return kind_.c_str(); }

FileError file_error_from_errno(int err, const std::filesystem::path& path) {
  return FileError(kind_of_errno(err),
                   "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + py_str_repr(path.string()));
}

std::string read_utf8_file(const std::string& path, std::uintmax_t max_bytes) {
  // Non-blocking open: a FIFO with no writer must not hang the open itself;
  // the checks below refuse it before any read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) throw file_error_from_errno(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw file_error_from_errno(errno, path);
  if (S_ISDIR(st.st_mode)) throw file_error_from_errno(EISDIR, path);
  if (!S_ISREG(st.st_mode)) throw not_a_regular_file(st.st_mode, path);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw too_large(path, max_bytes);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw file_error_from_errno(errno, path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read, or one whose size the system
    // reports as 0, is held to the same limit.
    if (bytes.size() > max_bytes) throw too_large(path, max_bytes);
  }
  return bytes;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string read_text_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  return text_from_bytes(read_utf8_file(path.string(), max_bytes), path);
}

std::string text_from_bytes(std::string bytes, const std::filesystem::path& path) {
  if (!is_valid_utf8(bytes)) throw FileError("UnicodeDecodeError", decode_failure(bytes, path));
  if (bytes.find('\r') == std::string::npos) return bytes;
  return normalize_line_ends(bytes);
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw file_error_from_errno(errno, path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_text_file(const std::filesystem::path& path, std::string_view text, WriteMode mode, CutFile cut) {
  int flags = mode == WriteMode::Replace ? O_CREAT | O_TRUNC : O_CREAT | O_EXCL | O_NOFOLLOW;
  write_file(path, text, flags, false, mode == WriteMode::CreatePrivate ? 0600 : 0666, cut);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  return folder / save_file_name(path.filename().string(), {}, folder_name_max(folder));
}

std::uint64_t fnv1a_hash(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string_view utf8_start(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text;
  std::size_t keep = max_bytes;
  // Never a part of a character: back over its continuation bytes (at most
  // three in UTF-8).
  for (int i = 0; i < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++i) --keep;
  return text.substr(0, keep);
}

std::string marked_name_start(std::string_view name, std::size_t start_max) {
  const std::uint64_t hash = fnv1a_hash(name);
  char mark[kNameMarkBytes + 1];
  std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>((hash >> 32) ^ (hash & 0xffffffffu)));
  return std::string(utf8_start(name, start_max)).append(mark);
}

std::size_t folder_name_max(const std::filesystem::path& folder) {
  const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

namespace {

// What a name of `what`'s kind puts before the file's name and after it.
std::pair<std::string_view, std::string> save_name_ends(const SaveFileName& what) {
  const std::string pid = std::to_string(what.pid);
  const std::string copy = ".old-" + pid + (what.number == 1 ? "" : "-" + std::to_string(what.number));
  switch (what.kind) {
    case SaveFileKind::Temporary: return {"", ".tmp"};
    case SaveFileKind::Sibling: return {".", ".saving-" + pid + "-" + what.random};
    case SaveFileKind::WholeCopy: return {"", copy};
    case SaveFileKind::PartialCopy: return {".", copy + ".partial"};
  }
  return {"", ""};
}

// The most any kind adds to a file's name: the dot of a hidden name,
// ".old-", a ten-digit id, "-100" (copy_into stops there) and ".partial".
// A cut name leaves that much room, so all of a file's cut names share one
// start, whatever the id.
constexpr std::size_t kLongestEnds = 1 + 5 + 10 + 4 + 8;

// The `digits` as a number, when they are 1 to 9 decimal digits.
std::optional<long> decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stol(std::string(digits));
}

}  // namespace

std::string save_file_name(std::string_view name, const SaveFileName& what, std::size_t name_max) {
  const auto [before, after] = save_name_ends(what);
  if (before.size() + name.size() + after.size() <= name_max) return std::string(before).append(name).append(after);
  const std::size_t start_max = name_max > kLongestEnds + kNameMarkBytes ? name_max - kLongestEnds - kNameMarkBytes : 0;
  return std::string(before).append(marked_name_start(name, start_max)).append(after);
}

std::optional<SaveFileName> parse_save_file_name(std::string_view entry, std::string_view name, std::size_t name_max) {
  // The id and what follows it are read from the end of `entry`; it is the
  // name they make, or none.
  auto made = [&](SaveFileName what) -> std::optional<SaveFileName> {
    if (save_file_name(name, what, name_max) == entry) return what;
    return std::nullopt;
  };
  for (SaveFileKind kind : {SaveFileKind::WholeCopy, SaveFileKind::PartialCopy}) {
    std::string_view rest = entry;
    if (kind == SaveFileKind::PartialCopy) {
      if (!rest.ends_with(".partial")) continue;
      rest.remove_suffix(std::string_view(".partial").size());
    }
    const std::size_t at = rest.rfind(".old-");
    if (at == std::string_view::npos) continue;
    const std::string_view tail = rest.substr(at + std::string_view(".old-").size());
    const std::size_t dash = tail.find('-');
    const std::optional<long> pid = decimal(tail.substr(0, dash));
    const std::optional<long> number = dash == std::string_view::npos ? 1 : decimal(tail.substr(dash + 1));
    if (!pid || !number) continue;
    if (auto what = made({kind, *pid, static_cast<int>(*number), ""})) return what;
  }
  const std::size_t at = entry.rfind(".saving-");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view tail = entry.substr(at + std::string_view(".saving-").size());
  const std::size_t dash = tail.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<long> pid = decimal(tail.substr(0, dash));
  const std::string_view random = tail.substr(dash + 1);
  // mkstemp's six letters or digits.
  if (!pid || random.size() != 6 ||
      !std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return made({SaveFileKind::Sibling, *pid, 1, std::string(random)});
}

void remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) throw file_error_from_errno(errno, path);
}

namespace {

// The file a write through `path` lands in: a symbolic link's target (each
// link in a chain, relative ones against their own folder), else `path`.
std::filesystem::path resolve_links(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec))) return current;
    std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) throw file_error_from_errno(ec.value(), path);
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  throw file_error_from_errno(ELOOP, path);
}

// The process's umask, read from /proc rather than by setting it and back:
// that would leave other threads (a background session save, say) creating
// files under a mask of 0 in between. 022 where /proc does not tell.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

}  // namespace

namespace {

// A folder that takes no new file from this user.
bool folder_refuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The folders a save of `target` leaves files in: its own and, when that
// takes no new file from this user, the working folder's tmp/ (where the
// copy of its old text goes then), when that is another folder. Whether a
// copy goes to tmp/, which leftovers there a save removes and which copies
// there are named as the file's: this one test decides all three, so a
// copy another file's save left in tmp/ is never taken for this one's.
std::vector<std::filesystem::path> save_folders(const std::filesystem::path& target) {
  std::vector<std::filesystem::path> folders{target.parent_path().empty() ? "." : target.parent_path()};
  if (::faccessat(AT_FDCWD, folders.front().c_str(), W_OK | X_OK, AT_EACCESS) == 0 || !folder_refuses(errno)) {
    return folders;
  }
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::current_path(ec) / "tmp";
  if (!ec && std::filesystem::is_directory(tmp, ec) && !std::filesystem::equivalent(tmp, folders.front(), ec)) {
    folders.push_back(tmp);
  }
  return folders;
}

// Copies the first `size` bytes of `from` to `to`; false (errno set) on failure.
bool copy_bytes(int from, off_t size, int to) {
  std::string buffer(std::size_t{1} << 20, '\0');
  off_t at = 0;
  while (at < size) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
    ssize_t n = ::pread(from, buffer.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // the file shrank while it was copied
      return false;
    }
    std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
    while (!rest.empty()) {
      ssize_t w = ::write(to, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
    at += n;
  }
  return true;
}

// A whole copy of a file's old text, kept on disk while the file is written
// in place and removed once the new text is on disk.
struct OldCopy {
  std::filesystem::path path;  // empty when no copy could be made
  std::string failure;         // why not, then
};

// Gives the file `from` the new name `to` unless something is there already
// (EEXIST then); false with errno set on failure. A rename that refuses to
// replace where the file system has one, else a link and an unlink.
bool name_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Copies the `size` bytes of `fd` into `folder` and syncs the copy under a
// hidden name, `.<name>.old-<pid>.partial`; only then names it
// `<name>.old-<pid>` (`<name>.old-<pid>-<n>` when a copy of an earlier,
// cut-off save holds that name: it may be the only whole text there is) and
// syncs the folder. So a file of that name is always a whole copy, whenever
// the writer stops. False, with errno set and nothing left behind, when any
// step fails, the folder's sync included: the copy might not outlive a crash.
bool copy_into(const std::filesystem::path& folder, const std::string& name, int fd, off_t size,
               std::filesystem::path& copy) {
  const std::size_t name_max = folder_name_max(folder);
  auto called = [&](SaveFileKind kind, int n) {
    return folder / save_file_name(name, {kind, ::getpid(), n, ""}, name_max);
  };
  copy = called(SaveFileKind::WholeCopy, 1);  // what a failure names
  std::filesystem::path partial;
  int raw = -1;
  for (int n = 1; n <= 100 && raw < 0; ++n) {
    partial = called(SaveFileKind::PartialCopy, n);
    raw = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return false;
  }
  Fd out(raw);
  if (out.get() < 0) return false;  // EEXIST
  bool named = false;
  bool done = copy_bytes(fd, size, out.get()) && ::fsync(out.get()) == 0 && out.close();
  for (int n = 1; done && !named && n <= 100; ++n) {
    copy = called(SaveFileKind::WholeCopy, n);
    named = name_without_replacing(partial, copy);
    if (!named && errno != EEXIST) done = false;
  }
  if (!named) {
    const int err = done ? EEXIST : errno;
    ::unlink(partial.c_str());
    errno = err;
    return false;
  }
  // The copy's name must be on disk before the file changes.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0 && ::fsync(dir.get()) == 0) return true;
  const int err = errno;
  ::unlink(copy.c_str());
  errno = err;
  return false;
}

// Keeps the old text of `target` (open as `fd`, `size` bytes) beside it, or
// in the working folder's tmp/ when its folder takes no new file (see
// save_folders); a tmp/ that is not there is not made. The failure named is
// the one beside the file.
OldCopy keep_old_text(const std::filesystem::path& target, int fd, off_t size, bool readable) {
  if (!readable) return {{}, "the file cannot be read"};
  const std::string name = target.filename().string();
  OldCopy kept;
  std::optional<FileError> beside;
  for (const std::filesystem::path& folder : save_folders(target)) {
    if (copy_into(folder, name, fd, size, kept.path)) return kept;
    if (!beside) beside = file_error_from_errno(errno, kept.path);
  }
  return {{}, beside->message()};
}

// The file is replaced by writing over its own bytes. A whole copy of the old
// text is synced to disk first and removed once the new text is, so a crash
// or a kill leaves the old or the new text whole, in the file or in its copy.
// The new size is reserved, and checked against the file size limit, before
// the first old byte changes, so a full disk or the limit refuses the save
// while the file is whole; a failure after that says
// the file may be damaged, and where its old text is. Gives "" or, when no
// copy could be made (the save then goes on without one), a sentence saying
// so.
std::string write_in_place(const std::filesystem::path& target, const std::filesystem::path& path,
                           std::string_view bytes, const std::function<void()>& last_look) {
  // Read access too, for the copy; a file this user may only write is
  // written without one.
  bool readable = true;
  int raw = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0 && errno == EACCES) {
    readable = false;
    raw = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  Fd fd(raw);
  if (fd.get() < 0) throw file_error_from_errno(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw file_error_from_errno(errno, path);
  if (!S_ISREG(st.st_mode)) throw not_a_regular_file(st.st_mode, path.string());
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  const OldCopy copy = keep_old_text(target, fd.get(), st.st_size, readable);
  auto drop_copy = [&] {
    if (!copy.path.empty()) ::unlink(copy.path.c_str());
  };
  // A failure once the file is touched: the file may be damaged; its old
  // text stays in the copy, which is named.
  auto damaged_here = [&](int err) {
    FileError e = damaged(err, path);
    if (copy.path.empty()) return e;
    return FileError(e.kind(),
                     std::string(e.message()) + "; its old text is kept in " + py_str_repr(copy.path.string()));
  };
  if (last_look) {
    try {
      last_look();
    } catch (...) {
      drop_copy();
      throw;
    }
  }
  const auto new_size = static_cast<off_t>(bytes.size());
  // A file size limit stops a write part way, whatever space the disk has:
  // a text longer than the limit is refused while the file is whole (its
  // copy, if any, is then of no use).
  struct rlimit size_limit {};
  if (::getrlimit(RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(new_size) > size_limit.rlim_cur) {
    drop_copy();
    throw file_error_from_errno(EFBIG, path);
  }
  if (new_size > st.st_size) {
    int err = ::posix_fallocate(fd.get(), 0, new_size);
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL) {
      // A partial reservation may have grown the file: back to its old size.
      if (::ftruncate(fd.get(), st.st_size) != 0) throw damaged_here(errno);
      drop_copy();
      throw file_error_from_errno(err, path);
    }
  }
  std::string_view rest = bytes;
  off_t at = 0;
  while (!rest.empty()) {
    ssize_t n = ::pwrite(fd.get(), rest.data(), rest.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw damaged_here(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  if (::ftruncate(fd.get(), new_size) != 0) throw damaged_here(errno);
  if (::fsync(fd.get()) != 0) throw damaged_here(errno);
  if (!fd.close()) throw damaged_here(errno);
  drop_copy();
  if (!copy.path.empty()) return "";
  return py_str_repr(path.string()) + " was written in place with no copy of its old text (" + copy.failure +
         "): a crash during the save could have left it part old, part new";
}

// Calls `found` with each file in `target`'s save folders that a save of it
// left (a name save_file_name gives it there), and its kind and writer.
template <class Found>
void each_save_leftover(const std::filesystem::path& target, Found&& found) {
  const std::string name = target.filename().string();
  for (const std::filesystem::path& folder : save_folders(target)) {
    const std::size_t name_max = folder_name_max(folder);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto leftover = parse_save_file_name(it->path().filename().string(), name, name_max)) {
        found(it->path(), *leftover);
      }
    }
  }
}

// What earlier saves of `target` cut off by a crash or a kill left behind
// and no one will finish: the partial copies and the siblings of writers
// that no longer run. Their whole copies stay: one may hold the only whole
// text there is. A reused process id only keeps a leftover longer.
void remove_dead_writers_leftovers(const std::filesystem::path& target) {
  each_save_leftover(target, [](const std::filesystem::path& file, const SaveFileName& leftover) {
    if (leftover.kind != SaveFileKind::WholeCopy && writer_has_ended(leftover.pid)) ::unlink(file.c_str());
  });
}

}  // namespace

std::string replace_file_in_full(const std::filesystem::path& path, std::string_view bytes,
                                 const std::function<void()>& last_look) {
  const std::filesystem::path target = resolve_links(path);
  remove_dead_writers_leftovers(target);
  mode_t mode = 0;
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    if (S_ISDIR(st.st_mode)) throw file_error_from_errno(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw not_a_regular_file(st.st_mode, path.string());
    // Marked read-only for everyone counts even for a user the system would
    // let write it (root), as an editor treats it.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 || (st.st_mode & 0222) == 0) {
      if (errno != EACCES && errno != EROFS && errno != EPERM && (st.st_mode & 0222) != 0)
        throw file_error_from_errno(errno, path);
      throw FileError("PermissionError", py_str_repr(path.string()) + " is read-only");
    }
    mode = st.st_mode & 07777;
    // A sibling renamed over the file would split its links.
    if (st.st_nlink > 1) return write_in_place(target, path, bytes, last_look);
  } else if (errno == ENOENT) {
    mode = 0666 & ~current_umask();  // a new file gets what open() would give it
  } else {
    throw file_error_from_errno(errno, path);
  }
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::string pattern =
      (folder / save_file_name(target.filename().string(), {SaveFileKind::Sibling, ::getpid(), 1, "XXXXXX"},
                               folder_name_max(folder)))
          .string();
  // mkstemp creates the sibling exclusively (O_EXCL) under a fresh name.
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    if (existed && folder_refuses(errno)) return write_in_place(target, path, bytes, last_look);
    throw file_error_from_errno(errno, path);
  }
  const std::string tmp = pattern;
  try {
    if (existed) {
      // The sibling must end up with the file's owner and group; where this
      // user cannot give them, the file is written where it is instead.
      struct stat mine {};
      if (::fstat(fd.get(), &mine) != 0) throw file_error_from_errno(errno, path);
      if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
        ::unlink(tmp.c_str());
        fd.close();
        return write_in_place(target, path, bytes, last_look);
      }
    }
    write_all(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) throw file_error_from_errno(errno, path);
    if (::fchmod(fd.get(), mode) != 0) throw file_error_from_errno(errno, path);
    if (!fd.close()) throw file_error_from_errno(errno, path);
    if (last_look) last_look();
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw file_error_from_errno(errno, path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  return "";
}

bool writer_has_ended(long pid) {
  // A process that exists, even one of another user (EPERM), may be writing.
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
         errno == ESRCH;
}

std::vector<std::filesystem::path> cut_off_save_copies(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  try {
    target = resolve_links(path);
  } catch (const FileError&) {}
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
  each_save_leftover(target, [&](const std::filesystem::path& file, const SaveFileName& leftover) {
    std::error_code ec;
    if (leftover.kind != SaveFileKind::WholeCopy || !writer_has_ended(leftover.pid)) return;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return;
    found.emplace_back(std::filesystem::last_write_time(file, ec), file);
  });
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> copies;
  for (auto& [when, file] : found) copies.push_back(std::move(file));
  return copies;
}

void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = temporary_sibling(path);
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) throw file_error_from_errno(errno, tmp);
  try {
    write_file(tmp, bytes, O_CREAT | O_EXCL | O_NOFOLLOW, true);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw file_error_from_errno(errno, path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

}  // namespace mavrek
