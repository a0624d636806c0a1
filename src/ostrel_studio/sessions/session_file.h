// The session file `.mavrek_session` in the working directory: the output-
// session store and the open file paths as one JSON document, written whole
// through a temporary sibling and read back at start-up. Nothing here needs
// a window.
//
//     auto path = session_file_path();
//     std::string bytes = session_file_bytes(session_document(store, model_file, data_file, clock.now()));
//     write_session_file(path, bytes, log);              // never throws; logs failures
//
//     SessionFileRead read = read_session_file(path, log, clock.now());
//     if (read.document) restore_store(*read.document, store);   // throws on a value of the wrong type
//
// A file that cannot be read, or whose content cannot be restored, is moved
// aside as `.mavrek_session.corrupt-<local time>` before anything can write
// over it. When the session file is missing but its temporary sibling holds
// a complete document (a save whose last rename failed), that sibling is
// read instead; a sibling that does not parse is moved aside and never read.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavrek/base/logging.h"
#include "ostrel_studio/sessions/session_store.h"

namespace ostrel::studio {

using SessionJson = nlohmann::ordered_json;

inline constexpr std::string_view SESSION_FILE_NAME = ".mavrek_session";

// The working directory (read at every call) joined with the file name, or
// the bare name when the working directory cannot be read.
std::filesystem::path session_file_path();

// The eleven members, in their fixed order.
SessionJson session_document(const OutputSessionStore& store, const std::optional<std::string>& model_file,
                             const std::optional<std::string>& data_file,
                             std::chrono::system_clock::time_point saved_at);
// Indent 2, raw UTF-8, no newline at the end (a byte that is no UTF-8 is
// written as U+FFFD rather than failing the save).
std::string session_file_bytes(const SessionJson& document);

// Writes a fresh temporary sibling (removed first, created exclusively, not
// through a symbolic link) and renames it over `path`; when that rename
// fails, removes `path` and renames once more. Any failure is logged once as
// "Failed to save .mavrek_session"; nothing is thrown.
void write_session_file(const std::filesystem::path& path, std::string_view bytes, mavrek::logging::Logger& log);

struct SessionFileRead {
  std::optional<SessionJson> document;  // none: nothing to restore
  std::filesystem::path source;         // the file it came from
};
// Reads and parses the session file (or its complete temporary sibling when
// the file is missing). A file that cannot be read or parsed (a byte-order
// mark included) is logged as "Failed to read .mavrek_session" and moved
// aside.
SessionFileRead read_session_file(const std::filesystem::path& path, mavrek::logging::Logger& log,
                                  std::chrono::system_clock::time_point now);

// Renames `file` to "<file>.corrupt-<YYYYmmdd-HHMMSS>" (a free name: "-2",
// "-3", ... appended when taken) and logs where it went. A directory, or
// nothing, at `file` is left alone. Gives the new path.
std::optional<std::filesystem::path> move_session_file_aside(const std::filesystem::path& file,
                                                             std::chrono::system_clock::time_point now,
                                                             mavrek::logging::Logger& log);

// Python's truth value of a JSON value: null, false, 0, "", [] and {} are
// empty.
bool session_value_empty(const SessionJson& value);

// Fills the store from a document, in order: the five maps and the ids (a
// missing or empty value gives an empty one), the snapshots rebuilt entry by
// entry (an entry that is no object is dropped; only "model_text" and
// "data_text" are kept, as text), the current and viewed ids when non-empty,
// then every listed id without a timestamp or label gets them from its row
// text ("<timestamp> • <label>"). A value of the wrong kind (a document that
// is no object, a list where a map belongs, a transcript that is no text)
// throws mavrek::TypeError; what was assigned before it stays.
void restore_store(const SessionJson& document, OutputSessionStore& store);

// What the restored list and pane show.
struct RestoredView {
  std::vector<std::string> rows;            // row text of each listed id (the id when it has none)
  std::optional<std::size_t> selected_row;  // the viewed id's first row, else row 0
  std::optional<std::string> shown_id;      // the viewed id, else the first listed id
};
RestoredView restored_view(const OutputSessionStore& store);

// The last path component ("" for a path ending in "/").
std::string path_basename(std::string_view path);
// "Model" or "Model: <basename>".
std::string editor_tab_title(std::string_view base, const std::optional<std::string>& path);

}  // namespace ostrel::studio
