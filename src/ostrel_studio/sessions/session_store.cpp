/*
 * Keeps each output session's transcript, row text, label, timestamp and snapshot texts in maps
 * keyed by the session id, with an id list that puts the newest first, plus the current and viewed
 * ids. open mints the id and the unique row text that relabel, initial_label and remove_at later
 * work from; append and record_artifacts fill a session in by id. The free functions format the
 * times behind ids and rows, pick a label from a session's header, and cut over-long lines for
 * display without touching the stored text.
 */
#include "ostrel_studio/sessions/session_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "ostrel_studio/editors/syntax_status.h"

namespace ostrel::studio {

namespace {

using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::seconds;

// strftime gives 0 when the text does not fit the buffer, so an over-long format yields an empty
// string.
std::string format_seconds(std::chrono::system_clock::time_point t, bool utc, const char* format) {
  std::time_t whole = static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count());
  std::tm parts{};
  if (utc) gmtime_r(&whole, &parts);
  else localtime_r(&whole, &parts);
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

// Floors both parts, so a time before the epoch still gives 0 to 999999; e.g. 250300 for a time
// 0.2503 s past a whole second.
long long microsecond_of(std::chrono::system_clock::time_point t) {
  return (floor<microseconds>(t) - floor<seconds>(t)).count();
}

std::string six_digits(long long micros) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%06lld", micros);
  return buffer;
}

// Only A to Z are changed; bytes of multi-byte characters pass through untouched.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Counts every byte that is not a UTF-8 continuation byte, so "é" (two bytes) counts once.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Each text gets its own new shared copy; a later key equal to an earlier one replaces it through
// set.
SessionArtifacts::SessionArtifacts(std::initializer_list<std::pair<std::string, std::string>> entries) {
  for (const auto& [key, text] : entries) set(key, std::make_shared<const std::string>(text));
}

const std::string& SessionArtifacts::at(const std::string& key) const { return *entries_.at(key); }

SharedText SessionArtifacts::shared(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void SessionArtifacts::set(const std::string& key, SharedText text) { entries_[key] = std::move(text); }

// Same key order and keys; texts match when they are the same shared object or equal in content,
// so shared copies skip the comparison.
bool operator==(const SessionArtifacts& a, const SessionArtifacts& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && (x.second == y.second || *x.second == *y.second);
  });
}

bool has_snapshot(const SessionArtifacts& artifacts) {
  return artifacts.count(std::string(MODEL_TEXT_KEY)) > 0 || artifacts.count(std::string(DATA_TEXT_KEY)) > 0;
}

std::string session_timestamp_text(std::chrono::system_clock::time_point t) {
  return format_seconds(t, false, "%Y-%m-%d %H:%M:%S");
}

std::string session_id_text(std::chrono::system_clock::time_point t) {
  return session_timestamp_text(t) + "." + six_digits(microsecond_of(t));
}

// The fraction appears only when the microseconds are not 0, e.g. "…T10:00:00+00:00" versus
// "…T10:00:00.000500+00:00".
std::string utc_saved_at_text(std::chrono::system_clock::time_point t) {
  std::string text = format_seconds(t, true, "%Y-%m-%dT%H:%M:%S");
  long long micros = microsecond_of(t);
  if (micros != 0) text += "." + six_digits(micros);
  return text + "+00:00";
}

// Order matters: the longer "genai:" prefixes are tried before plain "genai:"; e.g. "  GenAI:
// Generating …" is stripped and lowercased, then matches the first entry and gives "Generate". No
// match gives "Session".
std::string label_for_output_session(std::string_view header) {
  static const std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"genai: generating", "Generate"},
      {"genai: requesting feedback", "Ask"},
      {"solve:", "Solve"},
      {"export model", "Export"},
      {"genai:", "GenAI"},
  };
  std::string start = lower_ascii(strip_unicode_blanks(header));
  for (const auto& [prefix, label] : kPrefixes) {
    if (start.starts_with(prefix)) return std::string(label);
  }
  return "Session";
}

// A prompt that is no map is shown as its string form; a map gives its "text" and then one "-
// <path>" line per image, an image being a map's "path" or the value itself. Empty texts and paths
// are left out.
std::string format_prompt_for_output(std::string_view label, const mavrek::Value& prompt_input) {
  std::string block = "\n" + std::string(label) + ":\n";
  if (!prompt_input.is_map()) return block + strip_unicode_blanks(mavrek::py_str(prompt_input)) + "\n\n";
  std::string text = strip_unicode_blanks(mavrek::py_str(prompt_input.get("text", mavrek::Value(""))));
  if (!text.empty()) block += text + "\n";
  mavrek::Value images = prompt_input.get("images");
  if (images.truthy()) {
    block += "Attachments:\n";
    for (const mavrek::Value& image : images.iterate()) {
      mavrek::Value path = image.is_map() ? image.get("path", mavrek::Value("")) : image;
      std::string shown = strip_unicode_blanks(mavrek::py_str(path));
      if (!shown.empty()) block += "- " + shown + "\n";
    }
  }
  return block + "\n";
}

// An `at` of 0 or at or past the end is returned as it is; otherwise it steps back to the lead
// byte so a cut never splits a character.
std::size_t character_start(std::string_view text, std::size_t at) {
  // Continuation bytes are 10xxxxxx.
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Lines are split on '\n' only and each newline is kept, so "a\n" stays "a\n" and an empty text
// gives an empty result. A line longer than max_line keeps its first max_line bytes, less a split
// character, and is followed by a note giving how many bytes were dropped.
std::string displayed_text(std::string_view text, std::size_t max_line) {
  std::string out;
  out.reserve(std::min(text.size(), std::size_t{1} << 20));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.size() <= max_line) {
      out.append(line);
    } else {
      const std::size_t cut = character_start(line, max_line);
      out.append(line.substr(0, cut));
      out += " [\u2026 line cut for display: " + std::to_string(line.size() - cut) +
             " more bytes, kept whole in the session]";
    }
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// The length is counted in code points, not bytes.
std::optional<std::string> session_label_problem(std::string_view stripped_label) {
  if (stripped_label.empty()) return "The session label cannot be empty.";
  if (code_points(stripped_label) > MAX_SESSION_LABEL) return "The session label cannot exceed 50 characters.";
  return std::nullopt;
}

// The id is the time floored to the microsecond; while any map or the list already knows it, the
// reading moves on 1 µs, so two opens in the same microsecond get ids ending …000001 and …000002.
// The timestamp comes from that moved reading, so it can land in the next second.
OutputSessionStore::Opened OutputSessionStore::open(std::string_view header,
                                                    std::chrono::system_clock::time_point now) {
  auto reading = floor<microseconds>(now);
  std::string id = session_id_text(reading);
  while (id_in_use(id)) {
    reading += microseconds(1);
    id = session_id_text(reading);
  }
  std::string timestamp = session_timestamp_text(reading);
  std::string label = label_for_output_session(header);
  std::string display = make_display(timestamp, label);
  // A non-empty header starts the transcript, with a line feed added.
  _output_sessions[id] = header.empty() ? std::string() : std::string(header) + "\n";
  _output_session_display[id] = display;
  _output_session_label[id] = label;
  _output_session_timestamp[id] = timestamp;
  if (_output_session_artifacts.count(id) == 0) _output_session_artifacts[id] = SessionArtifacts();
  // New sessions go to the front, so position 0 is the newest.
  _output_session_ids.insert(_output_session_ids.begin(), id);
  return {id, display};
}

// `exclude_session_id` leaves one session's own row out of the taken ones, so relabelling to the
// same label does not add a suffix. A taken row gets " (2)", then " (3)", and so on until one is
// free.
std::string OutputSessionStore::make_display(std::string_view timestamp, std::string_view label,
                                             const std::optional<std::string>& exclude_session_id) const {
  std::vector<std::string_view> taken;
  for (const auto& [id, display] : _output_session_display) {
    if (!exclude_session_id || id != *exclude_session_id) taken.push_back(display);
  }
  auto is_taken = [&taken](const std::string& text) {
    return std::find(taken.begin(), taken.end(), text) != taken.end();
  };
  std::string base = std::string(timestamp) + std::string(SESSION_ROW_SEPARATOR) + std::string(label);
  if (!is_taken(base)) return base;
  for (long long n = 2;; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")";
    if (!is_taken(candidate)) return candidate;
  }
}

// Any trace of the id in any map or the list counts, so an id whose entries are only partly gone
// is still not handed out again.
bool OutputSessionStore::id_in_use(const std::string& id) const {
  return _output_sessions.count(id) || _output_session_display.count(id) || _output_session_label.count(id) ||
         _output_session_timestamp.count(id) || _output_session_artifacts.count(id) || position_of(id).has_value();
}

// A non-empty `session_id` wins over the current id; with neither, nothing is written and none is
// returned. An id with no transcript yet gets one started.
std::optional<std::string> OutputSessionStore::append(std::string_view text,
                                                      const std::optional<std::string>& session_id) {
  std::optional<std::string> target = session_id && !session_id->empty() ? session_id : _current_output_session_id;
  if (!target || target->empty()) return std::nullopt;
  _output_sessions[*target] += text;
  return target;
}

std::string OutputSessionStore::transcript(const std::string& id) const {
  const std::string* text = find_in(_output_sessions, id);
  return text ? *text : std::string();
}

void OutputSessionStore::record_artifacts(const std::optional<std::string>& session_id,
                                          const std::optional<std::string>& model_text,
                                          const std::optional<std::string>& data_text) {
  // Starts from the session's existing record, so a text not given keeps its earlier value.
  if (!session_id || session_id->empty()) return;
  SessionArtifacts record = artifacts(session_id);
  // The same text as another session's entry (a solve of unchanged editors)
  // takes that session's copy.
  auto share = [&](const std::string& key, const std::string& text) {
    for (const auto& [id, other] : _output_session_artifacts) {
      if (SharedText known = other.shared(key); known && known->size() == text.size() && *known == text) {
        return known;
      }
    }
    return std::make_shared<const std::string>(text);
  };
  if (model_text) record.set(std::string(MODEL_TEXT_KEY), share(std::string(MODEL_TEXT_KEY), *model_text));
  if (data_text) record.set(std::string(DATA_TEXT_KEY), share(std::string(DATA_TEXT_KEY), *data_text));
  _output_session_artifacts[*session_id] = std::move(record);
}

// A missing or empty id, or one without a record, gives an empty record rather than failing.
SessionArtifacts OutputSessionStore::artifacts(const std::optional<std::string>& session_id) const {
  if (!session_id || session_id->empty()) return {};
  const SessionArtifacts* record = find_in(_output_session_artifacts, *session_id);
  return record ? *record : SessionArtifacts();
}

std::optional<std::size_t> OutputSessionStore::position_of(const std::string& id) const {
  auto it = std::find(_output_session_ids.begin(), _output_session_ids.end(), id);
  if (it == _output_session_ids.end()) return std::nullopt;
  return static_cast<std::size_t>(it - _output_session_ids.begin());
}

// No row, a negative row or one past the end gives none.
std::optional<std::string> OutputSessionStore::id_at(std::optional<long long> row) const {
  if (!row || *row < 0 || *row >= static_cast<long long>(_output_session_ids.size())) return std::nullopt;
  return _output_session_ids[static_cast<std::size_t>(*row)];
}

// at() throws for an index past the end before anything is erased; the current and viewed ids are
// dropped when they named this session.
std::string OutputSessionStore::remove_at(std::size_t index) {
  std::string id = _output_session_ids.at(index);
  _output_session_ids.erase(_output_session_ids.begin() + static_cast<std::ptrdiff_t>(index));
  _output_sessions.erase(id);
  _output_session_display.erase(id);
  _output_session_label.erase(id);
  _output_session_timestamp.erase(id);
  _output_session_artifacts.erase(id);
  if (_current_output_session_id == id) _current_output_session_id.reset();
  if (_viewing_output_session_id == id) _viewing_output_session_id.reset();
  return id;
}

// A stored non-empty label wins; otherwise the row text with its "<timestamp or id><separator>"
// prefix taken off, the whole row when it has no such prefix, or "Session" when there is no row.
std::string OutputSessionStore::initial_label(const std::string& id) const {
  if (const std::string* label = find_in(_output_session_label, id); label && !label->empty()) return *label;
  const std::string* stored_row = find_in(_output_session_display, id);
  std::string row = stored_row ? *stored_row : std::string();
  std::string prefix = timestamp_or_id(id) + std::string(SESSION_ROW_SEPARATOR);
  if (row.starts_with(prefix)) return row.substr(prefix.size());
  return row.empty() ? "Session" : row;
}

std::string OutputSessionStore::timestamp_or_id(const std::string& id) const {
  const std::string* timestamp = find_in(_output_session_timestamp, id);
  return timestamp ? *timestamp : id;
}

// Only the label and row change; the stored timestamp stays as it was.
std::string OutputSessionStore::relabel(const std::string& id, const std::string& label, const std::string& timestamp) {
  std::string display = make_display(timestamp, label, id);
  _output_session_label[id] = label;
  _output_session_display[id] = display;
  return display;
}

void OutputSessionStore::clear() {
  _output_sessions.clear();
  _output_session_ids.clear();
  _output_session_display.clear();
  _output_session_label.clear();
  _output_session_timestamp.clear();
  _output_session_artifacts.clear();
  _current_output_session_id.reset();
  _viewing_output_session_id.reset();
}

}  // namespace ostrel::studio
