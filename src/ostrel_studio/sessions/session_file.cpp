#include "ostrel_studio/sessions/session_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>
#include <unordered_map>

#include "mavrek/base/errors.h"
#include "mavrek/base/json_depth.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/shell/settings_file.h"

namespace ostrel::studio {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailed = "Failed to save .mavrek_session";
constexpr const char* kReadFailed = "Failed to read .mavrek_session";

// The ordered maps of the store and of the document search their keys one
// by one: entries known to be new are appended without that search, or a
// file of thousands of sessions would take seconds to write and read.
SessionJson string_map_json(const StringMap& map) {
  SessionJson out = SessionJson::object();
  auto& members = out.get_ref<SessionJson::object_t&>();
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(key, value);  // a map's keys are unique
  return out;
}

// Builds the document from the parser's events as SessionJson::parse does,
// a member that comes again replacing the first, but finds a member through
// an index of its object instead of a search, moves texts in rather than
// copying them, and gathers each object's members before it makes the
// object (the document's members, whose keys are const, are copied
// whole each time their list grows).
class DocumentBuilder {
 public:
  using number_integer_t = SessionJson::number_integer_t;
  using number_unsigned_t = SessionJson::number_unsigned_t;
  using number_float_t = SessionJson::number_float_t;
  using string_t = SessionJson::string_t;
  using binary_t = SessionJson::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t&) { return put(value); }
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t& value) { return put(SessionJson::binary(std::move(value))); }
  bool start_object(std::size_t) {
    open_.emplace_back().object = true;
    return true;
  }
  bool key(string_t& name) {
    Open& object = open_.back();
    auto [at, fresh] = object.index.emplace(name, object.members.size());
    if (fresh) object.members.emplace_back(std::move(name), nullptr);
    object.slot = at->second;
    return true;
  }
  bool end_object() {
    Open done = std::move(open_.back());
    open_.pop_back();
    SessionJson value = SessionJson::object();
    auto& members = value.get_ref<SessionJson::object_t&>();
    members.reserve(done.members.size());
    for (auto& [name, member] : done.members) members.emplace_back(std::move(name), std::move(member));
    return put(std::move(value));
  }
  bool start_array(std::size_t) {
    open_.emplace_back();
    return true;
  }
  bool end_array() {
    SessionJson value = SessionJson::array();
    value.get_ref<SessionJson::array_t&>() = std::move(open_.back().items);
    open_.pop_back();
    return put(std::move(value));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    if (failure.id >= 100 && failure.id < 200) throw *static_cast<const SessionJson::parse_error*>(&failure);
    if (failure.id >= 400 && failure.id < 500) throw *static_cast<const SessionJson::out_of_range*>(&failure);
    throw *static_cast<const SessionJson::other_error*>(&failure);
  }

  SessionJson document;

 private:
  struct Open {
    bool object = false;
    std::vector<std::pair<std::string, SessionJson>> members;  // an object's
    std::unordered_map<std::string, std::size_t> index;        // of its members
    std::size_t slot = 0;                                      // the member the next value goes to
    std::vector<SessionJson> items;                            // an array's
  };

  template <class Value>
  bool put(Value&& value) {
    if (open_.empty()) {
      document = SessionJson(std::forward<Value>(value));
    } else if (open_.back().object) {
      open_.back().members[open_.back().slot].second = SessionJson(std::forward<Value>(value));
    } else {
      open_.back().items.emplace_back(std::forward<Value>(value));
    }
    return true;
  }

  std::vector<Open> open_;
};

SessionJson optional_text(const std::optional<std::string>& text) { return text ? SessionJson(*text) : SessionJson(); }

// Parses the bytes read from `path`; throws on any failure of their content.
SessionJson parse_bytes(std::string bytes, const fs::path& path) {
  std::string text = mavrek::text_from_bytes(std::move(bytes), path);
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw mavrek::JSONDecodeError("it starts with a byte-order mark");
  }
  // The program writes a few levels; a document nested much deeper is no
  // session file, and parsing or copying it would exhaust the stack.
  if (mavrek::json_nests_deeper_than(text, mavrek::MAX_JSON_DEPTH)) {
    throw mavrek::JSONDecodeError("it is nested more than " + std::to_string(mavrek::MAX_JSON_DEPTH) + " levels deep");
  }
  DocumentBuilder builder;
  SessionJson::sax_parse(text, &builder);
  return std::move(builder.document);
}

// Reads and parses one file; throws on any failure.
SessionJson parse_file(const fs::path& path, std::uintmax_t limit) {
  return parse_bytes(mavrek::read_utf8_file(path.string(), limit), path);
}

[[noreturn]] void wrong_kind(std::string_view key, std::string_view expected) {
  throw mavrek::TypeError(std::string(key) + " must be " + std::string(expected));
}

// A text of the document: moved out of one the caller gives away.
std::string take_text(const SessionJson& value) { return value.get<std::string>(); }
std::string take_text(SessionJson& value) { return std::move(value.get_ref<std::string&>()); }

// A member that must be an object of texts; missing or empty gives {}.
template <class Document>
StringMap text_map(Document& document, std::string_view key) {
  StringMap out;
  auto it = document.find(key);
  if (it == document.end() || session_value_empty(*it)) return out;
  if (!it->is_object()) wrong_kind(key, "an object");
  out.reserve(it->size());
  for (auto& [id, value] : it->items()) {
    if (!value.is_string()) wrong_kind(key, "an object of texts");
    out.emplace_back(id, take_text(value));  // an object's keys are unique
  }
  return out;
}

// A snapshot entry's value as text: texts as they are, empty values as "",
// anything else as its JSON text.
template <class Value>
std::string artifact_text(Value& value) {
  if (value.is_string()) return take_text(value);
  if (session_value_empty(value)) return {};
  return value.dump(-1, ' ', false, SessionJson::error_handler_t::replace);
}

void restore_id(const SessionJson& document, std::string_view key, std::optional<std::string>& field) {
  auto it = document.find(key);
  if (it == document.end() || session_value_empty(*it)) return;
  if (!it->is_string()) wrong_kind(key, "a text");
  field = it->get<std::string>();
}

std::string local_compact_time(std::chrono::system_clock::time_point now) {
  std::time_t whole = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  localtime_r(&whole, &parts);
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &parts);
  return std::string(buffer, n);
}

}  // namespace

fs::path session_file_path() {
  try {
    return fs::current_path() / std::string(SESSION_FILE_NAME);
  } catch (...) {
    return fs::path(std::string(SESSION_FILE_NAME));
  }
}

SessionJson session_document(const OutputSessionStore& store, const std::optional<std::string>& model_file,
                             const std::optional<std::string>& data_file,
                             std::chrono::system_clock::time_point saved_at) {
  SessionJson artifacts = SessionJson::object();
  auto& records = artifacts.get_ref<SessionJson::object_t&>();
  records.reserve(store._output_session_artifacts.size());
  for (const auto& [id, record] : store._output_session_artifacts) {
    SessionJson entry = SessionJson::object();
    entry.get_ref<SessionJson::object_t&>().reserve(record.size());
    for (const auto& [key, text] : record) entry[key] = *text;
    records.emplace_back(id, std::move(entry));  // a map's keys are unique
  }
  SessionJson doc = SessionJson::object();
  // Reserved: a member list that grows is copied whole, transcripts and all.
  doc.get_ref<SessionJson::object_t&>().reserve(11);
  doc["output_sessions"] = string_map_json(store._output_sessions);
  doc["output_session_ids"] = store._output_session_ids;
  doc["output_session_display"] = string_map_json(store._output_session_display);
  doc["output_session_label"] = string_map_json(store._output_session_label);
  doc["output_session_timestamp"] = string_map_json(store._output_session_timestamp);
  doc["output_session_artifacts"] = std::move(artifacts);
  doc["current_output_session_id"] = optional_text(store._current_output_session_id);
  doc["viewing_output_session_id"] = optional_text(store._viewing_output_session_id);
  doc["model_file"] = optional_text(model_file);
  doc["data_file"] = optional_text(data_file);
  doc["saved_at"] = utc_saved_at_text(saved_at);
  return doc;
}

std::string session_file_bytes(const SessionJson& document) {
  return document.dump(2, ' ', false, SessionJson::error_handler_t::replace);
}

namespace {

// A JSON text's size as the document writes it (quotes and escapes included).
std::size_t written_size(const std::string& text) {
  return SessionJson(text).dump(-1, ' ', false, SessionJson::error_handler_t::replace).size();
}

// About how many bytes one session takes in the file.
std::size_t session_size_estimate(const OutputSessionStore& store, const std::string& id) {
  std::size_t size = 6 * (written_size(id) + 16);  // its keys in six members, indents included
  auto add = [&](const StringMap& map) {
    if (auto it = map.find(id); it != map.end()) size += written_size(it->second);
  };
  add(store._output_sessions);
  add(store._output_session_display);
  add(store._output_session_label);
  add(store._output_session_timestamp);
  if (auto it = store._output_session_artifacts.find(id); it != store._output_session_artifacts.end()) {
    for (const auto& [key, text] : it->second) size += written_size(*text) + key.size() + 16;
  }
  return size;
}

}  // namespace

std::string session_file_save_problem(const fs::path& path, const std::exception_ptr& failure) {
  return "The sessions could not be saved to " + shown_name(path.string()) + " (" + plain_failure_words(failure) + ").";
}

SessionFileText session_file_text(const OutputSessionStore& store, const std::optional<std::string>& model_file,
                                  const std::optional<std::string>& data_file,
                                  std::chrono::system_clock::time_point saved_at, std::uintmax_t limit) {
  SessionFileText text{session_file_bytes(session_document(store, model_file, data_file, saved_at)), 0};
  if (text.bytes.size() <= limit) return text;
  // Too large: the oldest sessions (the end of the list) are left out until
  // the file fits, estimated first so that it is written few times.
  OutputSessionStore kept = store;
  while (text.bytes.size() > limit && !kept._output_session_ids.empty()) {
    const std::size_t excess = text.bytes.size() - limit;
    std::size_t dropped = 0;
    do {
      dropped += session_size_estimate(kept, kept._output_session_ids.back());
      kept.remove_at(kept._output_session_ids.size() - 1);
      ++text.left_out;
    } while (dropped < excess && !kept._output_session_ids.empty());
    text.bytes = session_file_bytes(session_document(kept, model_file, data_file, saved_at));
  }
  return text;
}

namespace {

// Writes `bytes` to a new sibling of `path` under a name no other writer
// uses: this process's id and a random part. A name that is taken (by
// anything, a link included) is left alone and another one tried. Gives the
// sibling; on a failure none is left.
fs::path write_save_sibling(const fs::path& path, std::string_view bytes) {
  thread_local std::mt19937_64 random(
      std::random_device{}() ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::string prefix =
      path.filename().string() + std::string(SESSION_SAVE_INFIX) + std::to_string(::getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    char part[17];
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random()));
    const fs::path sibling = path.parent_path() / (prefix + part);
    try {
      mavrek::write_text_file(sibling, bytes, mavrek::WriteMode::CreateExclusive);
      return sibling;
    } catch (const mavrek::FileError& e) {
      if (std::string_view(e.kind()) == "FileExistsError" && attempt < 100) continue;  // someone else's
      if (std::string_view(e.kind()) != "FileExistsError") ::unlink(sibling.c_str());
      throw;
    } catch (...) {
      ::unlink(sibling.c_str());
      throw;
    }
  }
}

}  // namespace

SessionSaveResult write_session_file(const fs::path& path, std::string_view bytes, mavrek::logging::Logger& log) {
  fs::path sibling;
  try {
    sibling = write_save_sibling(path, bytes);
    if (::rename(sibling.c_str(), path.c_str()) != 0) throw mavrek::file_error_from_errno(errno, path);
    return {true, "", 0, 0, {}};
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    // Only this save's own sibling goes; the file stays as it was.
    if (!sibling.empty()) ::unlink(sibling.c_str());
    log.exception(kSaveFailed, failure);
    return {false, session_file_save_problem(path, failure), 0, 0, {}};
  }
}

namespace {

std::string size_words(std::uintmax_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<std::string> session_size_notice(const SessionSaveResult& result, std::uintmax_t limit) {
  if (!result.saved) return std::nullopt;
  if (result.left_out > 0) {
    return "The sessions no longer fit in the session file (at most " + size_words(limit) + "): the " +
           std::to_string(result.left_out) + " oldest " + (result.left_out == 1 ? "is" : "are") +
           " left out of it and will not come back at the next start. Delete sessions you do not need.";
  }
  if (result.bytes > limit / 4 * 3) {
    return "The session file is " + size_words(result.bytes) + " of at most " + size_words(limit) +
           "; past that the oldest sessions are left out of it. Delete sessions you do not need.";
  }
  return std::nullopt;
}

namespace {

// After a failed read: whether the file is refused for what it is, no
// regular file or one larger than `limit`, as the system reports it,
// without reading it. Such a file never becomes readable, at start or at a
// save; any other failure may pass.
bool refused_for_what_it_is(const fs::path& path, std::uintmax_t limit) {
  struct ::stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > limit;
}

}  // namespace

void remove_stale_save_siblings(const fs::path& path) {
  const std::string prefix = path.filename().string() + std::string(SESSION_SAVE_INFIX);
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // "<prefix><pid>-<n>": the writer's process id.
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash || dash > 9) {
      continue;  // not a name a save gives
    }
    if (!mavrek::writer_has_ended(std::stol(rest.substr(0, dash)))) continue;
    ::unlink(it->path().c_str());
  }
}

std::optional<fs::path> move_session_file_aside(const fs::path& file, std::chrono::system_clock::time_point now,
                                                mavrek::logging::Logger& log) {
  std::error_code error;
  auto status = fs::symlink_status(file, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
  const std::string base = file.string() + ".corrupt-" + local_compact_time(now);
  fs::path target = base;
  for (int n = 2; fs::exists(fs::symlink_status(target, error)); ++n) target = base + "-" + std::to_string(n);
  if (::rename(file.c_str(), target.c_str()) != 0) {
    log.exception("Failed to move the unreadable session file aside",
                  std::make_exception_ptr(mavrek::file_error_from_errno(errno, file)));
    return std::nullopt;
  }
  log.warning("Moved the unreadable session file aside to " + target.string());
  return target;
}

std::string session_file_unreadable_notice(const fs::path& file, const std::string& why,
                                           const std::optional<fs::path>& moved_to) {
  return "The session file " + quoted_name(file.filename().string()) + " could not be read (" + why + "); it was " +
         (moved_to ? "moved to " + quoted_name(moved_to->filename().string()) : "left as it is") +
         " and the sessions list starts empty.";
}

std::string session_file_moved_notice(const fs::path& file, const std::string& why, const fs::path& moved_to) {
  return quoted_name(file.filename().string()) + " could not be read (" + why + "); it was moved to " +
         quoted_name(moved_to.filename().string()) + ".";
}

std::string session_lock_held_notice(const fs::path& path) {
  return "Another program holds " + quoted_name(path.filename().string() + ".lock") +
         ": the sessions were saved without waiting for it.";
}

std::string session_lock_unusable_notice(const fs::path& path) {
  return quoted_name(path.filename().string() + ".lock") + " cannot be used: the sessions were saved without it.";
}

namespace {

// The lock file, opened without following a link and without waiting on a
// named pipe, or -1 when there is none to use: anything but a regular file
// at its name, a file with another name too (a hard link to some other
// file, whose mode is not the lock's to change), or one that cannot be
// opened or created.
int open_lock_file(const fs::path& lock_path) {
  struct ::stat info {};
  if (::lstat(lock_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return -1;
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  // flock needs only read access: another user's lock file may be readable.
  if (fd < 0 && errno == EACCES) fd = ::open(lock_path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1) {
    ::close(fd);
    return -1;
  }
  // Read access is all another user needs to hold every window's lock.
  if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  return fd;
}

constexpr std::chrono::milliseconds kLockRetry{25};

}  // namespace

SessionFileLock::SessionFileLock(const fs::path& path,
                                 const std::function<std::chrono::steady_clock::time_point()>& deadline) {
  fd_ = open_lock_file(path.string() + ".lock");
  if (fd_ < 0) return;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      state_ = State::Held;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;  // a folder whose files take no lock
    const auto now = std::chrono::steady_clock::now();
    const auto until = deadline();
    if (now >= until) {
      state_ = State::HeldByAnother;
      break;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockRetry, until - now));
  }
  ::close(fd_);
  fd_ = -1;
}

SessionFileLock::~SessionFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct ::stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  auto nanoseconds = [](const ::timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; };
  return FileStamp{static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino),
                   static_cast<std::uintmax_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

namespace {

// How many times a save reads and merges a file that other windows keep
// replacing before it holds the lock from its read to its rename.
constexpr int kMergeRounds = 4;

// Keeps the entries of `map` whose key `keep` accepts, in their order,
// without a search per entry (the ordered maps search linearly).
template <class Map, class Keep>
Map kept_entries(Map&& map, const Keep& keep) {
  std::remove_cvref_t<Map> out;
  out.reserve(map.size());
  for (auto& entry : map) {
    if (keep(entry.first)) out.emplace_back(entry.first, std::move(entry.second));
  }
  return out;
}

// The other windows' sessions in a store read from the file: those whose id
// this window never held, in the file's order, each listed once.
OutputSessionStore others_in(OutputSessionStore on_disk, const std::unordered_set<std::string>& held) {
  OutputSessionStore found;
  std::unordered_set<std::string> listed;
  for (std::string& id : on_disk._output_session_ids) {
    if (!held.count(id) && listed.insert(id).second) found._output_session_ids.push_back(std::move(id));
  }
  auto keep = [&](const std::string& id) { return listed.count(id) > 0; };
  found._output_sessions = kept_entries(std::move(on_disk._output_sessions), keep);
  found._output_session_display = kept_entries(std::move(on_disk._output_session_display), keep);
  found._output_session_label = kept_entries(std::move(on_disk._output_session_label), keep);
  found._output_session_timestamp = kept_entries(std::move(on_disk._output_session_timestamp), keep);
  found._output_session_artifacts = kept_entries(std::move(on_disk._output_session_artifacts), keep);
  return found;
}

}  // namespace

void SharedSessionFile::note_held(const OutputSessionStore& store) {
  std::lock_guard lock(mutex_);
  held_.insert(store._output_session_ids.begin(), store._output_session_ids.end());
}

SharedSessionFile::LockWaitBound::LockWaitBound(SharedSessionFile& file, std::chrono::steady_clock::time_point deadline)
    : file_(file), previous_(file.bound_ns_.load()) {
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  if (previous_ == 0 || ns < previous_) file_.bound_ns_ = std::max(ns, 1LL);
}

SharedSessionFile::LockWaitBound::~LockWaitBound() { file_.bound_ns_ = previous_; }

std::unique_ptr<SessionFileLock> SharedSessionFile::take_lock(const fs::path& path,
                                                              std::chrono::steady_clock::time_point deadline) {
  // After a save gave up, the saves during the same hold try once.
  const auto own = gave_up_ ? std::chrono::steady_clock::time_point::min() : deadline;
  auto lock = std::make_unique<SessionFileLock>(path, [&] {
    const long long bound = bound_ns_.load();
    if (bound == 0) return own;
    return std::min(own, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(bound)));
  });
  gave_up_ = lock->state() == SessionFileLock::State::HeldByAnother;
  if (lock->state() == SessionFileLock::State::Held) said_held_ = said_unusable_ = false;
  return lock;
}

std::optional<std::string> SharedSessionFile::refresh_others(const fs::path& path, std::uintmax_t limit,
                                                             std::chrono::system_clock::time_point now,
                                                             mavrek::logging::Logger& log,
                                                             std::vector<std::string>& notices) {
  const std::optional<FileStamp> stamp = file_stamp(path);
  if (stamp && known_ && *stamp == *known_) return std::nullopt;
  // Another window replaced the file, removed it, or this window has not
  // read it yet: its sessions this window never held are the other windows'.
  if (!stamp) {
    known_.reset();
    others_.clear();
    return std::nullopt;
  }
  auto not_saved = [&](const std::string& why) {
    return "The sessions could not be saved to " + shown_name(path.string()) + ": the file there could not be read (" +
           why + ") and is kept as it is.";
  };
  // Not read whole for a reason that may pass (no memory, no descriptor,
  // no permission for the moment): never written over.
  auto kept_for_now = [&](const std::string& why) {
    log.error(std::string(kReadFailed) + " before saving over it: " + why);
    return not_saved(why);
  };
  // A file that never becomes readable (found bad, or refused for what it
  // is) is kept for the user under another name before this save writes its
  // own, as at start; the sessions last found in the file stay. One
  // replaced meanwhile is read again.
  auto move_aside = [&](const std::string& why) -> std::optional<std::string> {
    log.error(std::string(kReadFailed) + ": " + why);
    if (file_stamp(path) != stamp) return std::nullopt;
    std::optional<fs::path> moved = move_session_file_aside(path, now, log);
    if (!moved) return not_saved(why);
    notices.push_back(session_file_moved_notice(path, why, *moved));
    known_.reset();
    return std::nullopt;
  };
  std::string bytes;
  try {
    bytes = mavrek::read_utf8_file(path.string(), limit);
  } catch (const mavrek::FileError& e) {
    if (std::string_view(e.kind()) == "FileNotFoundError") {  // removed since
      known_.reset();
      others_.clear();
      return std::nullopt;
    }
    // No file of anyone's: the rename over it fails and says why.
    if (std::string_view(e.kind()) == "IsADirectoryError") return std::nullopt;
    const std::string why = plain_failure_words(std::current_exception());
    // No regular file, or one larger than the limit: never read by anyone.
    if (refused_for_what_it_is(path, limit)) return move_aside(why);
    return kept_for_now(why);
  } catch (const std::bad_alloc&) {
    return kept_for_now(plain_failure_words(std::current_exception()));
  }
  try {
    OutputSessionStore on_disk;
    restore_store(parse_bytes(std::move(bytes), path), on_disk);
    others_ = others_in(std::move(on_disk), held_);
    known_ = stamp;
  } catch (const std::bad_alloc&) {
    // Not enough memory to take it in: nothing found against the file.
    return kept_for_now(plain_failure_words(std::current_exception()));
  } catch (...) {
    // Another window's file that cannot be read as one.
    return move_aside(plain_failure_words(std::current_exception()));
  }
  return std::nullopt;
}

SessionSaveResult SharedSessionFile::save(const fs::path& path, const OutputSessionStore& store,
                                          const std::optional<std::string>& model_file,
                                          const std::optional<std::string>& data_file,
                                          std::chrono::system_clock::time_point saved_at, mavrek::logging::Logger& log,
                                          std::uintmax_t limit) {
  std::lock_guard lock(mutex_);
  held_.insert(store._output_session_ids.begin(), store._output_session_ids.end());
  SessionSaveResult result{true, "", 0, 0, {}};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool waited_out = false, unusable = false;
  fs::path sibling;
  try {
    // The file is read, merged and written to a sibling without the lock;
    // the lock is held only to see that the file is still the one read and
    // to rename the sibling over it.
    for (int round = 1;; ++round) {
      // Other windows that keep replacing the file: the last round holds
      // the lock from the read to the rename.
      const bool last = round == kMergeRounds;
      std::unique_ptr<SessionFileLock> file_lock;
      auto lock = [&] {
        if (!deadline) deadline = std::chrono::steady_clock::now() + lock_wait_;
        file_lock = take_lock(path, *deadline);
        waited_out = waited_out || file_lock->state() == SessionFileLock::State::HeldByAnother;
        unusable = unusable || file_lock->state() == SessionFileLock::State::Unusable;
      };
      if (last) lock();
      if (std::optional<std::string> problem = refresh_others(path, limit, saved_at, log, result.notices)) {
        return {false, *problem, 0, 0, {}};
      }
      SessionFileText text;
      if (others_._output_session_ids.empty()) {
        // Alone in the folder (the usual case) the store is written as it is, not copied.
        text = session_file_text(store, model_file, data_file, saved_at, limit);
      } else {
        text = session_file_text(merged_sessions(store, others_), model_file, data_file, saved_at, limit);
      }
      sibling = write_save_sibling(path, text.bytes);
      result.bytes = text.bytes.size();
      result.left_out = text.left_out;
      text = {};
      if (!file_lock) lock();
      if (!last && file_stamp(path) != known_) {
        // Another window saved since the read: its sessions are read again.
        ::unlink(sibling.c_str());
        sibling.clear();
        continue;
      }
      if (::rename(sibling.c_str(), path.c_str()) != 0) throw mavrek::file_error_from_errno(errno, path);
      sibling.clear();
      known_ = file_stamp(path);
      break;
    }
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    // Only this save's own sibling goes; the file stays as it was.
    if (!sibling.empty()) ::unlink(sibling.c_str());
    log.exception(kSaveFailed, failure);
    return {false, session_file_save_problem(path, failure), 0, 0, {}};
  }
  // Said once while the hold lasts.
  if (waited_out && !said_held_) {
    result.notices.push_back(session_lock_held_notice(path));
    said_held_ = true;
  }
  if (unusable && !said_unusable_) {
    result.notices.push_back(session_lock_unusable_notice(path));
    said_unusable_ = true;
  }
  return result;
}

void SharedSessionFile::remove(const fs::path& path) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<SessionFileLock> file_lock = take_lock(path, std::chrono::steady_clock::now() + lock_wait_);
  others_.clear();
  known_.reset();
  // Sessions another window writes back later are that window's, kept as
  // the others'.
  held_.clear();
  // The old fixed sibling too: a complete one left by a failed rename would
  // otherwise bring the cleared history back at the next start.
  for (const fs::path& file : {path, mavrek::temporary_sibling(path)}) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) mavrek::remove_file(file);
  }
}

OutputSessionStore merged_sessions(const OutputSessionStore& own, const OutputSessionStore& others) {
  if (others._output_session_ids.empty()) return own;
  OutputSessionStore merged = own;
  merged._output_session_ids.clear();
  // Room for the others' entries: a list that grows copies its texts.
  auto room = [](auto& to, const auto& from) { to.reserve(to.size() + from.size()); };
  room(merged._output_sessions, others._output_sessions);
  room(merged._output_session_display, others._output_session_display);
  room(merged._output_session_label, others._output_session_label);
  room(merged._output_session_timestamp, others._output_session_timestamp);
  room(merged._output_session_artifacts, others._output_session_artifacts);
  merged._output_session_ids.reserve(own._output_session_ids.size() + others._output_session_ids.size());
  // The ordered maps search linearly: the others' entries are looked up
  // through an index, and a row text through a set, once each.
  auto index = [](const auto& map) {
    std::unordered_map<std::string_view, const typename std::remove_cvref_t<decltype(map)>::mapped_type*> out;
    out.reserve(map.size());
    for (const auto& [id, value] : map) out.emplace(id, &value);
    return out;
  };
  const auto sessions = index(others._output_sessions), display = index(others._output_session_display),
             label = index(others._output_session_label), timestamp = index(others._output_session_timestamp);
  const auto artifacts = index(others._output_session_artifacts);
  std::unordered_set<std::string_view> own_keys;
  for (const StringMap* map : {&own._output_sessions, &own._output_session_display, &own._output_session_label,
                               &own._output_session_timestamp}) {
    for (const auto& entry : *map) own_keys.insert(entry.first);
  }
  for (const auto& entry : own._output_session_artifacts) own_keys.insert(entry.first);
  std::unordered_set<std::string> rows;
  for (const auto& entry : merged._output_session_display) rows.insert(entry.second);

  const auto& mine = own._output_session_ids;
  const auto& theirs = others._output_session_ids;
  std::size_t i = 0, j = 0;
  while (i < mine.size() || j < theirs.size()) {
    // Newest first: the larger id goes first, this window's on a tie.
    if (j == theirs.size() || (i < mine.size() && mine[i] >= theirs[j])) {
      merged._output_session_ids.push_back(mine[i++]);
      continue;
    }
    const std::string& id = theirs[j++];
    merged._output_session_ids.push_back(id);
    // An id this window's maps hold already (a stray entry) is replaced
    // through the search; any other is appended.
    const bool known = own_keys.count(id) > 0;
    auto copy = [&](const auto& from, auto& to) {
      auto it = from.find(id);
      if (it == from.end()) return;
      using Value = typename std::remove_cvref_t<decltype(to)>::mapped_type;
      if (known) to[id] = Value(*it->second);
      else to.emplace_back(id, *it->second);
    };
    copy(sessions, merged._output_sessions);
    copy(label, merged._output_session_label);
    copy(timestamp, merged._output_session_timestamp);
    copy(artifacts, merged._output_session_artifacts);
    auto row = display.find(id);
    if (row == display.end()) continue;
    // Two windows may open sessions in the same second under the same label.
    std::string text = *row->second;
    if (rows.count(text)) text = merged.make_display(merged.timestamp_or_id(id), merged.initial_label(id), id);
    rows.insert(text);
    if (known) merged._output_session_display[id] = std::move(text);
    else merged._output_session_display.emplace_back(id, std::move(text));
  }
  return merged;
}

SessionFileRead read_session_file(const fs::path& path, mavrek::logging::Logger& log,
                                  std::chrono::system_clock::time_point now, std::uintmax_t limit) {
  remove_stale_save_siblings(path);
  std::error_code error;
  const fs::path legacy = mavrek::temporary_sibling(path);
  if (fs::exists(path, error)) {
    // Only a file found bad is moved aside. One that could not be opened or
    // read for a reason that may pass (no descriptor left, no permission, an
    // I/O error, not enough memory) stays as it is: the saves meanwhile do
    // not write over a file they cannot read, and keep its sessions once
    // they can.
    auto failed = [&](bool found_bad) -> SessionFileRead {
      const std::string why = plain_failure_words(std::current_exception());
      log.error(std::string(kReadFailed) + ": " + why);
      std::optional<fs::path> moved;
      if (found_bad) moved = move_session_file_aside(path, now, log);
      return {std::nullopt, path, session_file_unreadable_notice(path, why, moved)};
    };
    std::string bytes;
    try {
      bytes = mavrek::read_utf8_file(path.string(), limit);
    } catch (...) {
      return failed(refused_for_what_it_is(path, limit));
    }
    try {
      SessionFileRead read{parse_bytes(std::move(bytes), path), path, ""};
      // The file is whole: an earlier version's fixed sibling is stale.
      if (fs::is_regular_file(fs::symlink_status(legacy, error))) ::unlink(legacy.c_str());
      return read;
    } catch (const std::bad_alloc&) {
      return failed(false);
    } catch (...) {
      return failed(true);
    }
  }
  // No session file: an earlier version's save that stopped before its last
  // rename may have left the newest document in its fixed sibling.
  if (!fs::exists(legacy, error)) return {std::nullopt, path, ""};
  std::string why = "the session document must be an object";
  try {
    SessionJson doc = parse_file(legacy, limit);
    if (doc.is_object()) return {std::move(doc), legacy, ""};
  } catch (...) {
    why = plain_failure_words(std::current_exception());
  }
  std::optional<fs::path> moved = move_session_file_aside(legacy, now, log);
  return {std::nullopt, legacy, moved ? session_file_moved_notice(legacy, why, *moved) : ""};
}

bool session_value_empty(const SessionJson& value) { return !settings_truthy(value); }

namespace {

template <class Document>
void restore_from(Document& document, OutputSessionStore& store) {
  if (!document.is_object()) throw mavrek::TypeError("the session document must be an object");
  store._output_sessions = text_map(document, "output_sessions");
  {
    std::vector<std::string> ids;
    auto it = document.find("output_session_ids");
    if (it != document.end() && !session_value_empty(*it)) {
      if (!it->is_array()) wrong_kind("output_session_ids", "a list");
      ids.reserve(it->size());
      for (auto& id : *it) {
        if (!id.is_string()) wrong_kind("output_session_ids", "a list of texts");
        ids.push_back(take_text(id));
      }
    }
    store._output_session_ids = std::move(ids);
  }
  store._output_session_display = text_map(document, "output_session_display");
  store._output_session_label = text_map(document, "output_session_label");
  store._output_session_timestamp = text_map(document, "output_session_timestamp");

  store._output_session_artifacts.clear();
  auto artifacts = document.find("output_session_artifacts");
  if (artifacts != document.end() && !session_value_empty(*artifacts)) {
    if (!artifacts->is_object()) wrong_kind("output_session_artifacts", "an object");
    for (auto& [id, entry] : artifacts->items()) {
      if (!entry.is_object()) continue;
      SessionArtifacts record;
      for (std::string_view key : {MODEL_TEXT_KEY, DATA_TEXT_KEY}) {
        auto value = entry.find(key);
        if (value != entry.end())
          record.set(std::string(key), std::make_shared<const std::string>(artifact_text(*value)));
      }
      store._output_session_artifacts.emplace_back(id, std::move(record));  // an object's keys are unique
    }
  }

  restore_id(document, "current_output_session_id", store._current_output_session_id);
  restore_id(document, "viewing_output_session_id", store._viewing_output_session_id);

  // Each listed id without a timestamp or label gets it from its row text;
  // the maps are looked up through sets of their keys.
  const std::string separator(SESSION_ROW_SEPARATOR);
  std::unordered_map<std::string_view, std::string_view> display;
  for (const auto& [id, row] : store._output_session_display) display.emplace(id, row);
  auto keys = [](const StringMap& map) {
    std::unordered_set<std::string> out;
    for (const auto& entry : map) out.insert(entry.first);
    return out;
  };
  std::unordered_set<std::string> timestamped = keys(store._output_session_timestamp),
                                  labelled = keys(store._output_session_label);
  for (const std::string& id : store._output_session_ids) {
    const bool timestamp_missing = !timestamped.count(id), label_missing = !labelled.count(id);
    if (!timestamp_missing && !label_missing) continue;
    auto shown = display.find(id);
    const std::string row(shown == display.end() ? std::string_view(id) : shown->second);
    const auto first_separator = row.find(separator);
    if (timestamp_missing) {
      store._output_session_timestamp.emplace_back(
          id, first_separator == std::string::npos ? row : row.substr(0, first_separator));
      timestamped.insert(id);
    }
    if (label_missing) {
      const std::string& timestamp = store._output_session_timestamp.at(id);
      std::string label = row;
      if (!timestamp.empty() && row.starts_with(timestamp + separator)) {
        label = row.substr(timestamp.size() + separator.size());
      } else if (first_separator != std::string::npos) {
        label = row.substr(first_separator + separator.size());
      }
      store._output_session_label.emplace_back(id, std::move(label));
      labelled.insert(id);
    }
  }
}

}  // namespace

void restore_store(const SessionJson& document, OutputSessionStore& store) { restore_from(document, store); }

void restore_store(SessionJson&& document, OutputSessionStore& store) { restore_from(document, store); }

RestoredView restored_view(const OutputSessionStore& store) {
  RestoredView view;
  for (const std::string& id : store._output_session_ids) {
    auto display = store._output_session_display.find(id);
    view.rows.push_back(display == store._output_session_display.end() ? id : display->second);
  }
  const auto& viewing = store._viewing_output_session_id;
  if (viewing && !viewing->empty()) {
    view.selected_row = store.position_of(*viewing);
    view.shown_id = viewing;
  }
  if (!view.selected_row && !view.rows.empty()) view.selected_row = 0;
  if (!view.shown_id && !store._output_session_ids.empty()) view.shown_id = store._output_session_ids.front();
  return view;
}

std::string path_basename(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  append_shown_name(out, name);
  return out;
}

void append_shown_name(std::string& out, std::string_view name) {
  std::size_t plain = 0;  // the start of the run of bytes kept as they are
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (!c1 && c >= 0x20 && c != 0x7F) continue;
    out.append(name, plain, i - plain);
    unsigned code = c;                                     // the control character's code
    if (c1) code = static_cast<unsigned char>(name[++i]);  // U+0080..U+009F
    plain = i + 1;
    if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", code);
      out += hex;
    }
  }
  out.append(name, plain, name.size() - plain);
}

std::string quoted_name(std::string_view name) { return "'" + shown_name(name) + "'"; }

std::string editor_tab_title(std::string_view base, const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::string(base);
  return std::string(base) + ": " + shown_name(path_basename(*path));
}

}  // namespace ostrel::studio
