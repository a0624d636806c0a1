// The per-user settings file: where it lives, how its values are read and
// applied at start-up, and the exact bytes it is written as.
#pragma once

#include <filesystem>
#include <functional>
#include <cstdint>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mavrek/base/json_depth.h"

namespace ostrel::studio {

using SettingsJson = nlohmann::ordered_json;

// Integer conversion with the rules the settings file has always used:
// integers as they are, floats truncated toward zero, booleans as 1/0, and
// text holding a decimal integer (surrounding blanks, a sign and "_" digit
// separators allowed). Everything else fails.
std::optional<long long> settings_int(const SettingsJson& v);

// Truth value: false, null, 0, 0.0, "", [] and {} are false; all else true.
bool settings_truthy(const SettingsJson& v);

// Text form of a settings value used where text is expected (the old map form
// of the selection): a string as it is, true/false as True/False, numbers in
// their shortest form.
std::string settings_text_form(const SettingsJson& v);

inline constexpr int MIN_FONT_SIZE = 6;
inline constexpr int MAX_FONT_SIZE = 72;

// What the constructor takes from a loaded settings document.
struct AppliedSettings {
  int font_size = 12;
  std::optional<std::string> desired_theme;  // only the text of "theme"
  bool verbose_llm = false;
  std::string genai_method = "mavrek_generative";
  std::optional<std::string> desired_provider;
  std::optional<std::string> desired_model;
  std::string genai_selection_var;  // "" unless a selection was read
};

// `loaded` is the document's object, or nullopt when it held null (both mean
// "no keys" for everything but the warning, which the loader prints).
AppliedSettings apply_loaded_settings(const std::optional<SettingsJson>& loaded, bool debug);

// The state the file records.
struct SettingsSnapshot {
  std::string theme = "flatly";
  long long font_size = 12;
  bool verbose_llm = false;
  std::optional<std::string> provider;  // the current selection
  std::optional<std::string> model;
  std::optional<std::string> desired_provider;  // read from the file / last chosen
  std::optional<std::string> desired_model;
  std::string genai_method = "mavrek_generative";
};

// "provider|model" of the current selection; while nothing is selected in this
// run, the pair read from the file, so that an offline start does not erase it.
// A name that is no usable model name (too long, control characters) is
// never written, and is dropped when read back.
std::string selection_text(const SettingsSnapshot& s);

// The document's exact text: five members, four-space indent, ASCII only, no
// final newline. Throws on text that is not valid UTF-8.
std::string serialize_settings(const SettingsSnapshot& s);

// Per-user configuration directory of an application: $XDG_CONFIG_HOME/<app>
// when that is an absolute path, else $HOME/.config/<app>. Throws when
// neither variable gives one.
std::filesystem::path user_config_dir(std::string_view app_name);

using mavrek::json_nesting_depth;
inline constexpr std::size_t MAX_SETTINGS_DEPTH = mavrek::MAX_JSON_DEPTH;

// Where a broken settings file is moved: <path>.corrupt-YYYYMMDD-HHMMSS (local
// time), with "-<n>" added while that name is taken.
std::filesystem::path corrupt_settings_path(const std::filesystem::path& path, std::time_t now);

// The largest settings file read (1 MB); a larger one is no settings file
// and is moved aside like a broken one, without being read.
inline constexpr std::uintmax_t MAX_SETTINGS_FILE_BYTES = std::uintmax_t{1} << 20;

// A failure in words a user reads in the window: no library type names, no
// error codes ("it is not valid JSON (line 1, column 5)", "No space left on
// device", "it is larger than 1 MB").
std::string plain_failure_words(const std::exception_ptr& failure);

using ConfigDirLookup = std::function<std::filesystem::path(std::string_view)>;

// Path, reading and writing of settings.json. Failures never throw: they print
// one warning line to `out` and carry on.
class SettingsStore {
 public:
  // Fixes the path: <lookup(app)>/settings.json, the directory created with
  // its parents; on any failure <absolute cwd>/settings.json.
  void init_storage(const ConfigDirLookup& lookup);
  void set_path(std::filesystem::path p) { path_ = std::move(p); }
  const std::filesystem::path& path() const { return path_; }

  struct Loaded {
    bool is_null = false;  // the document was the literal null
    SettingsJson object = SettingsJson::object();
    std::optional<std::filesystem::path> moved_to;  // where a broken file went
    std::string notice;                             // for the window: what was moved aside and why, else ""
  };
  // Missing file: empty object, silent. Unreadable: warning, empty object.
  // A file that reads but holds no settings object (malformed, nested too
  // deeply, not an object) or is larger than MAX_SETTINGS_FILE_BYTES (judged
  // from its size, not read) is also moved aside to
  // settings.json.corrupt-<timestamp> before anything can overwrite it; that
  // is said on `err` and in `notice`.
  Loaded load(std::ostream& out, std::ostream& err = std::cerr) const;
  // Writes the whole document; returns false after printing the warning.
  bool save(const SettingsSnapshot& s, std::ostream& out) const;

 private:
  std::optional<std::filesystem::path> move_aside(const std::string& why, std::ostream& err, std::string& notice) const;
  std::filesystem::path path_;
};

}  // namespace ostrel::studio
