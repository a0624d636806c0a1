// The output-session store: every session's transcript, list-row text,
// label, start timestamp and model/data snapshot, the order of the sessions
// (newest first), and the current and the viewed session. The window
// (RAZAZU) holds one store and shows it; everything here works without Tk.
//
//     OutputSessionStore store;
//     auto opened = store.open("Solve: Solving model...", clock.now());
//     store.record_artifacts(opened.id, model_text, data_text);
//     store.append("x = 3\n", opened.id);
//     std::string row = store._output_session_display.at(opened.id);
//     // "2024-05-01 10:00:00 • Solve"
//
// A session id is the local time of its opening to the microsecond
// ("%Y-%m-%d %H:%M:%S.%f"), its timestamp the same reading to the second. An
// id already in use is never given again: the reading moves on by one
// microsecond until it is free.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavrek/base/value.h"

namespace ostrel::studio {

// Maps that keep the order in which keys were first added (re-assigning a key
// keeps its place), as the session file lists them.
using StringMap = nlohmann::ordered_map<std::string, std::string>;
// A snapshot text, immutable and shared: between the store and its copies
// (a copy handed to the background save copies handles, not megabytes) and
// between sessions whose snapshots are the same text.
using SharedText = std::shared_ptr<const std::string>;

// A session's snapshot: at most the entries "model_text" and "data_text", in
// the order first recorded. Present entries count, whatever their text.
class SessionArtifacts {
 public:
  using Entries = nlohmann::ordered_map<std::string, SharedText>;
  SessionArtifacts() = default;
  SessionArtifacts(std::initializer_list<std::pair<std::string, std::string>> entries);

  // The entry's text; throws std::out_of_range when it is absent.
  const std::string& at(const std::string& key) const;
  // The entry's shared text, or nullptr when it is absent.
  SharedText shared(const std::string& key) const;
  // Sets an entry (an absent one goes last); `text` is never null.
  void set(const std::string& key, SharedText text);
  std::size_t count(const std::string& key) const { return entries_.count(key); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }
  Entries::const_iterator find(const std::string& key) const { return entries_.find(key); }
  // The same entries in the same order with the same texts.
  friend bool operator==(const SessionArtifacts& a, const SessionArtifacts& b);

 private:
  Entries entries_;
};

inline constexpr std::string_view MODEL_TEXT_KEY = "model_text";
inline constexpr std::string_view DATA_TEXT_KEY = "data_text";
inline constexpr std::string_view SESSION_ROW_SEPARATOR = " \u2022 ";  // " • "

bool has_snapshot(const SessionArtifacts& artifacts);

// Clock readings as session texts: local "YYYY-MM-DD HH:MM:SS" and
// "YYYY-MM-DD HH:MM:SS.ffffff"; and the UTC save time
// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" (no fraction at microsecond 0).
std::string session_timestamp_text(std::chrono::system_clock::time_point t);
std::string session_id_text(std::chrono::system_clock::time_point t);
std::string utc_saved_at_text(std::chrono::system_clock::time_point t);

// The label of a session opened with `header`: "Generate", "Ask", "Solve",
// "Export", "GenAI" or "Session", by the header's stripped, lower-cased start.
std::string label_for_output_session(std::string_view header);

// A prompt as a block of transcript text (`prompt_input` is a text, or a map
// {"text": ..., "images": [{"path": ...} or a path, ...]}).
std::string format_prompt_for_output(std::string_view label, const mavrek::Value& prompt_input);

// Longest label a user may give a session, in code points.
inline constexpr std::size_t MAX_SESSION_LABEL = 50;
// Why a relabel answer (already stripped) is refused, or nullopt when fine.
std::optional<std::string> session_label_problem(std::string_view stripped_label);

// Where the UTF-8 character that holds byte `at` of `text` begins (`at`
// itself when a character begins there; never before 0).
std::size_t character_start(std::string_view text, std::size_t at);

// Longest line the output pane shows whole, in bytes: the text widget's line
// layout slows down sharply beyond a few tens of thousands of characters (a
// line of 1 MB takes minutes to show).
inline constexpr std::size_t MAX_DISPLAYED_LINE = 10'000;
// `text` as the output pane shows it: a line longer than `max_line` bytes is
// cut at a character boundary and ends with a note saying how much was left
// out. The store and the session file keep the text whole.
std::string displayed_text(std::string_view text, std::size_t max_line = MAX_DISPLAYED_LINE);

class OutputSessionStore {
 public:
  StringMap _output_sessions;                    // transcripts
  std::vector<std::string> _output_session_ids;  // newest first; row i of the list
  StringMap _output_session_display;             // list-row texts
  StringMap _output_session_label;
  StringMap _output_session_timestamp;
  nlohmann::ordered_map<std::string, SessionArtifacts> _output_session_artifacts;
  std::optional<std::string> _current_output_session_id;
  std::optional<std::string> _viewing_output_session_id;

  struct Opened {
    std::string id, display;
  };
  // Opens a session at the clock reading `now` (one reading): stores its
  // transcript (the header and "\n", or "" for an empty header), list-row
  // text, label, timestamp and an empty snapshot (unless the id already has
  // one), and puts the id first in the list. Current and viewed ids are the
  // caller's to set.
  Opened open(std::string_view header, std::chrono::system_clock::time_point now);

  // Timestamp + " • " + label, made unique among the other sessions' row
  // texts by " (2)", " (3)", ... (the lowest free number).
  std::string make_display(std::string_view timestamp, std::string_view label,
                           const std::optional<std::string>& exclude_session_id = std::nullopt) const;

  // True when `id` names an entry of any map or of the id list.
  bool id_in_use(const std::string& id) const;

  // Appends to the transcript of `session_id`, or of the current session
  // when it is none or empty. Gives the session written to, or nullopt when
  // there was none (nothing changes).
  std::optional<std::string> append(std::string_view text, const std::optional<std::string>& session_id);
  // The transcript, "" when the session has none.
  std::string transcript(const std::string& id) const;

  // Snapshot entries: nullopt leaves an entry as it is. A none or empty id
  // changes nothing. A text equal to the same entry of another session's
  // snapshot shares that session's copy.
  void record_artifacts(const std::optional<std::string>& session_id, const std::optional<std::string>& model_text,
                        const std::optional<std::string>& data_text);
  // A copy of the session's snapshot (empty for none, "" or no record).
  SessionArtifacts artifacts(const std::optional<std::string>& session_id) const;

  // Position of the first occurrence of `id` in the list.
  std::optional<std::size_t> position_of(const std::string& id) const;
  // The id at a list row; nullopt for none, a negative row or one past the end.
  std::optional<std::string> id_at(std::optional<long long> row) const;

  // Removes the session at list row `index` from the list and from every
  // map; current and viewed ids that named it become none. Gives its id.
  std::string remove_at(std::size_t index);

  // The label a relabel dialog starts with: the stored label, else the row
  // text after "<timestamp> • ", else the row text, else "Session".
  std::string initial_label(const std::string& id) const;
  // The session's timestamp, or the id itself when it has none.
  std::string timestamp_or_id(const std::string& id) const;
  // Stores a new label and its unique row text, built on `timestamp`; gives
  // the row text.
  std::string relabel(const std::string& id, const std::string& label, const std::string& timestamp);

  // Empties every map and the list; no current or viewed session.
  void clear();
};

}  // namespace ostrel::studio
