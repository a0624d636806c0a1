#include "ostrel_studio/sessions/session_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <csignal>
#include <ctime>

#include "mavrek/base/errors.h"
#include "mavrek/base/json_depth.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/shell/settings_file.h"

namespace ostrel::studio {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailed = "Failed to save .mavrek_session";
constexpr const char* kReadFailed = "Failed to read .mavrek_session";

SessionJson string_map_json(const StringMap& map) {
  SessionJson out = SessionJson::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

SessionJson optional_text(const std::optional<std::string>& text) { return text ? SessionJson(*text) : SessionJson(); }

// Reads and parses one file; throws on any failure.
SessionJson parse_file(const fs::path& path, std::uintmax_t limit) {
  std::string text = mavrek::read_text_file(path, limit);
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw mavrek::JSONDecodeError("it starts with a byte-order mark");
  }
  // The program writes a few levels; a document nested much deeper is no
  // session file, and parsing or copying it would exhaust the stack.
  if (mavrek::json_nests_deeper_than(text, mavrek::MAX_JSON_DEPTH)) {
    throw mavrek::JSONDecodeError("it is nested more than " + std::to_string(mavrek::MAX_JSON_DEPTH) + " levels deep");
  }
  return SessionJson::parse(text);
}

[[noreturn]] void wrong_kind(std::string_view key, std::string_view expected) {
  throw mavrek::TypeError(std::string(key) + " must be " + std::string(expected));
}

// A member that must be an object of texts; missing or empty gives {}.
StringMap text_map(const SessionJson& document, std::string_view key) {
  StringMap out;
  auto it = document.find(key);
  if (it == document.end() || session_value_empty(*it)) return out;
  if (!it->is_object()) wrong_kind(key, "an object");
  for (const auto& [id, value] : it->items()) {
    if (!value.is_string()) wrong_kind(key, "an object of texts");
    out[id] = value.get<std::string>();
  }
  return out;
}

// A snapshot entry's value as text: texts as they are, empty values as "",
// anything else as its JSON text.
std::string artifact_text(const SessionJson& value) {
  if (value.is_string()) return value.get<std::string>();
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
  for (const auto& [id, record] : store._output_session_artifacts) {
    SessionJson entry = SessionJson::object();
    for (const auto& [key, text] : record) entry[key] = *text;
    artifacts[id] = std::move(entry);
  }
  SessionJson doc = SessionJson::object();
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
  return "The sessions could not be saved to " + path.string() + " (" + plain_failure_words(failure) + ").";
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

SessionSaveResult write_session_file(const fs::path& path, std::string_view bytes, mavrek::logging::Logger& log) {
  // A name no other writer uses: this process's id and a count of its saves.
  // One left by an earlier process with the same id is skipped, never reused.
  static std::atomic<unsigned long> saves{0};
  const std::string prefix = path.filename().string() + std::string(SESSION_SAVE_INFIX) + std::to_string(::getpid());
  fs::path sibling;
  try {
    for (int attempt = 0;; ++attempt) {
      sibling = path.parent_path() / (prefix + "-" + std::to_string(saves++));
      try {
        mavrek::write_text_file(sibling, bytes, mavrek::WriteMode::CreateExclusive);
        break;
      } catch (const mavrek::FileError& e) {
        if (std::string_view(e.kind()) != "FileExistsError" || attempt >= 100) throw;
        sibling.clear();  // someone else's: left alone
      }
    }
    if (::rename(sibling.c_str(), path.c_str()) != 0) throw mavrek::file_error_from_errno(errno, path);
    return {true, ""};
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    // Only this save's own sibling goes; the file stays as it was.
    if (!sibling.empty()) ::unlink(sibling.c_str());
    log.exception(kSaveFailed, failure);
    return {false, session_file_save_problem(path, failure)};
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
    const auto pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    // A process that exists (even one of another user, EPERM) may be saving.
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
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
  return "The session file " + file.string() + " could not be read (" + why + ")" +
         (moved_to ? "; it was moved to " + moved_to->string() + " and" : ";") + " the sessions list starts empty.";
}

SessionFileLock::SessionFileLock(const fs::path& path) {
  const fs::path lock_path = path.string() + ".lock";
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

SessionFileLock::~SessionFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

namespace {

std::optional<SharedSessionFile::FileStamp> stamp_of(const fs::path& path) {
  struct ::stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  auto nanoseconds = [](const ::timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; };
  return SharedSessionFile::FileStamp{
      static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino),
      static_cast<std::uintmax_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// Copies session `id` of `from` (every entry it has) into `to`, its id last
// in the list.
void copy_session(const OutputSessionStore& from, const std::string& id, OutputSessionStore& to) {
  auto copy = [&](const StringMap& source, StringMap& target) {
    if (auto it = source.find(id); it != source.end()) target[id] = it->second;
  };
  copy(from._output_sessions, to._output_sessions);
  copy(from._output_session_display, to._output_session_display);
  copy(from._output_session_label, to._output_session_label);
  copy(from._output_session_timestamp, to._output_session_timestamp);
  if (auto it = from._output_session_artifacts.find(id); it != from._output_session_artifacts.end()) {
    to._output_session_artifacts[id] = SessionArtifacts(it->second);
  }
  to._output_session_ids.push_back(id);
}

}  // namespace

void SharedSessionFile::note_held(const OutputSessionStore& store) {
  std::lock_guard lock(mutex_);
  held_.insert(store._output_session_ids.begin(), store._output_session_ids.end());
}

SessionSaveResult SharedSessionFile::save(const fs::path& path, const OutputSessionStore& store,
                                          const std::optional<std::string>& model_file,
                                          const std::optional<std::string>& data_file,
                                          std::chrono::system_clock::time_point saved_at, mavrek::logging::Logger& log,
                                          std::uintmax_t limit) {
  std::lock_guard lock(mutex_);
  SessionFileLock file_lock(path);
  held_.insert(store._output_session_ids.begin(), store._output_session_ids.end());
  // Another window replaced the file (or this window has not read it yet):
  // its sessions this window never held are the other windows'.
  std::optional<FileStamp> now = stamp_of(path);
  if (!now || !known_ || *now != *known_) {
    known_ = now;
    if (!now) {
      others_.clear();
    } else {
      try {
        OutputSessionStore on_disk;
        restore_store(parse_file(path, limit), on_disk);
        OutputSessionStore found;
        for (const std::string& id : on_disk._output_session_ids) {
          if (!held_.count(id) && !found.position_of(id)) copy_session(on_disk, id, found);
        }
        others_ = std::move(found);
      } catch (...) {
        // A file that cannot be read is written over, as ever; the sessions
        // last found in it stay.
        log.warning("Could not read .mavrek_session before saving over it: " +
                    plain_failure_words(std::current_exception()));
      }
    }
  }
  // Alone in the folder (the usual case) the store is written as it is, not copied.
  std::optional<OutputSessionStore> merged;
  if (!others_._output_session_ids.empty()) merged = merged_sessions(store, others_);
  SessionFileText text = session_file_text(merged ? *merged : store, model_file, data_file, saved_at, limit);
  SessionSaveResult result = write_session_file(path, text.bytes, log);
  result.bytes = text.bytes.size();
  result.left_out = text.left_out;
  if (result.saved) known_ = stamp_of(path);
  return result;
}

void SharedSessionFile::remove(const fs::path& path) {
  std::lock_guard lock(mutex_);
  SessionFileLock file_lock(path);
  others_.clear();
  known_.reset();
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
    copy_session(others, id, merged);
    // Two windows may open sessions in the same second under the same label.
    auto display = merged._output_session_display.find(id);
    if (display == merged._output_session_display.end()) continue;
    const std::string row = display->second;
    if (std::any_of(merged._output_session_display.begin(), merged._output_session_display.end(),
                    [&](const auto& entry) { return entry.first != id && entry.second == row; })) {
      merged._output_session_display[id] =
          merged.make_display(merged.timestamp_or_id(id), merged.initial_label(id), id);
    }
  }
  return merged;
}

SessionFileRead read_session_file(const fs::path& path, mavrek::logging::Logger& log,
                                  std::chrono::system_clock::time_point now, std::uintmax_t limit) {
  remove_stale_save_siblings(path);
  std::error_code error;
  const fs::path legacy = mavrek::temporary_sibling(path);
  if (fs::exists(path, error)) {
    try {
      SessionFileRead read{parse_file(path, limit), path, ""};
      // The file is whole: an earlier version's fixed sibling is stale.
      if (fs::is_regular_file(fs::symlink_status(legacy, error))) ::unlink(legacy.c_str());
      return read;
    } catch (...) {
      const std::string why = plain_failure_words(std::current_exception());
      log.error(std::string(kReadFailed) + ": " + why);
      std::optional<fs::path> moved = move_session_file_aside(path, now, log);
      return {std::nullopt, path, session_file_unreadable_notice(path, why, moved)};
    }
  }
  // No session file: an earlier version's save that stopped before its last
  // rename may have left the newest document in its fixed sibling.
  if (!fs::exists(legacy, error)) return {std::nullopt, path, ""};
  try {
    SessionJson doc = parse_file(legacy, limit);
    if (doc.is_object()) return {std::move(doc), legacy, ""};
  } catch (...) {}
  move_session_file_aside(legacy, now, log);
  return {std::nullopt, legacy, ""};
}

bool session_value_empty(const SessionJson& value) { return !settings_truthy(value); }

void restore_store(const SessionJson& document, OutputSessionStore& store) {
  if (!document.is_object()) throw mavrek::TypeError("the session document must be an object");
  store._output_sessions = text_map(document, "output_sessions");
  {
    std::vector<std::string> ids;
    auto it = document.find("output_session_ids");
    if (it != document.end() && !session_value_empty(*it)) {
      if (!it->is_array()) wrong_kind("output_session_ids", "a list");
      for (const auto& id : *it) {
        if (!id.is_string()) wrong_kind("output_session_ids", "a list of texts");
        ids.push_back(id.get<std::string>());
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
    for (const auto& [id, entry] : artifacts->items()) {
      if (!entry.is_object()) continue;
      SessionArtifacts record;
      for (std::string_view key : {MODEL_TEXT_KEY, DATA_TEXT_KEY}) {
        auto value = entry.find(key);
        if (value != entry.end())
          record.set(std::string(key), std::make_shared<const std::string>(artifact_text(*value)));
      }
      store._output_session_artifacts[id] = std::move(record);
    }
  }

  restore_id(document, "current_output_session_id", store._current_output_session_id);
  restore_id(document, "viewing_output_session_id", store._viewing_output_session_id);

  const std::string separator(SESSION_ROW_SEPARATOR);
  for (const std::string& id : store._output_session_ids) {
    auto display = store._output_session_display.find(id);
    const std::string row = display == store._output_session_display.end() ? id : display->second;
    const auto first_separator = row.find(separator);
    if (store._output_session_timestamp.count(id) == 0) {
      store._output_session_timestamp[id] = first_separator == std::string::npos ? row : row.substr(0, first_separator);
    }
    if (store._output_session_label.count(id) == 0) {
      const std::string& timestamp = store._output_session_timestamp.at(id);
      std::string label = row;
      if (!timestamp.empty() && row.starts_with(timestamp + separator)) {
        label = row.substr(timestamp.size() + separator.size());
      } else if (first_separator != std::string::npos) {
        label = row.substr(first_separator + separator.size());
      }
      store._output_session_label[id] = label;
    }
  }
}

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

std::string editor_tab_title(std::string_view base, const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::string(base);
  return std::string(base) + ": " + path_basename(*path);
}

}  // namespace ostrel::studio
