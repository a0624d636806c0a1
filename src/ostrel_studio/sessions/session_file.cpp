#include "ostrel_studio/sessions/session_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
SessionJson parse_file(const fs::path& path) {
  std::string text = mavrek::read_text_file(path);
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw mavrek::JSONDecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  }
  // The program writes a few levels; a document nested much deeper is no
  // session file, and parsing or copying it would exhaust the stack.
  if (mavrek::json_nests_deeper_than(text, mavrek::MAX_JSON_DEPTH)) {
    throw mavrek::JSONDecodeError("The session document is nested more than " + std::to_string(mavrek::MAX_JSON_DEPTH) +
                                  " levels deep");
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

void write_session_file(const fs::path& path, std::string_view bytes, mavrek::logging::Logger& log) {
  const fs::path tmp = mavrek::temporary_sibling(path);
  try {
    // A fresh file: whatever is at the temporary name (a stale file, a
    // planted link) is removed, never written through.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) throw mavrek::file_error_from_errno(errno, tmp);
    mavrek::write_text_file(tmp, bytes, mavrek::WriteMode::CreateExclusive);
  } catch (...) {
    log.exception(kSaveFailed, std::current_exception());
    return;
  }
  if (::rename(tmp.c_str(), path.c_str()) == 0) return;
  try {
    if (fs::exists(path)) mavrek::remove_file(path);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw mavrek::file_error_from_errno(errno, path);
  } catch (...) {
    log.exception(kSaveFailed, std::current_exception());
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

SessionFileRead read_session_file(const fs::path& path, mavrek::logging::Logger& log,
                                  std::chrono::system_clock::time_point now) {
  std::error_code error;
  if (fs::exists(path, error)) {
    try {
      return {parse_file(path), path};
    } catch (...) {
      log.exception(kReadFailed, std::current_exception());
      move_session_file_aside(path, now, log);
      return {std::nullopt, path};
    }
  }
  // No session file: a save that stopped before its last rename may have
  // left the newest document in the temporary sibling.
  const fs::path tmp = mavrek::temporary_sibling(path);
  if (!fs::exists(tmp, error)) return {std::nullopt, path};
  try {
    SessionJson doc = parse_file(tmp);
    if (doc.is_object()) return {std::move(doc), tmp};
  } catch (...) {}
  move_session_file_aside(tmp, now, log);
  return {std::nullopt, tmp};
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
