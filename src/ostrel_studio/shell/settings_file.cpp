/*
 * Reads, interprets and writes the per-user settings file. init_storage fixes path_ first, falling
 * back to the working directory. load reads the file with a size cap, a depth check and a JSON
 * parse, and moves aside a file that holds no settings object. apply_loaded_settings turns the
 * resulting object into start-up values key by key, using the lenient settings_int and
 * settings_truthy conversions. save goes the other way through serialize_settings and
 * selection_text, and plain_failure_words gives every caught failure the short wording that load
 * and move_aside print.
 */
#include "ostrel_studio/shell/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>

#include "mavrek/assistant/model_discovery.h"
#include "mavrek/base/error_kind.h"
#include "mavrek/base/logging.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/shell/fallback_log.h"

namespace ostrel::studio {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Trims blanks, takes one optional sign, then accumulates digits unsigned: " -1_000 " gives -1000,
// while "+", "_1", "1__0" and "1_" all fail.
std::optional<long long> parse_int_text(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  s = s.substr(b, e - b);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long acc = 0;
  bool prev_digit = false;
  for (char c : s) {
    if (c == '_') {
      if (!prev_digit) return std::nullopt;  // "_" only between digits
      prev_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses the digit before acc * 10 + 9 could wrap an unsigned long long.
    if (acc > (std::numeric_limits<unsigned long long>::max() - 9) / 10) return std::nullopt;
    acc = acc * 10 + static_cast<unsigned>(c - '0');
    prev_digit = true;
  }
  if (!prev_digit) return std::nullopt;
  // The magnitude is capped at LLONG_MAX for both signs, so "-9223372036854775808" is refused even
  // though it fits a long long.
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (acc > limit) return std::nullopt;
  long long v = static_cast<long long>(acc);
  return neg ? -v : v;
}

// A provider and model pair worth keeping: a name too long for a menu or
// holding control characters came from a broken or hostile server, and would
// cost every later start its size.
bool usable_selection(std::string_view provider, std::string_view model) {
  using mavrek::genai::model_discovery::usable_model_name;
  return usable_model_name(provider) && usable_model_name(model);
}

}  // namespace

std::optional<long long> settings_int(const SettingsJson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Unsigned is tested before integer because the JSON library reports unsigned values as integers
  // too.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // Truncation is toward zero, so 7.9 gives 7 and -7.9 gives -7; the 9.2e18 bound keeps the cast
    // inside long long's range of about 9.22e18.
    double t = std::trunc(d);
    if (t >= 9.2e18 || t <= -9.2e18) return std::nullopt;
    return static_cast<long long>(t);
  }
  // Text goes through parse_int_text, so "14" and " +1_2 " both convert, while "12.5" fails.
  if (v.is_string()) return parse_int_text(v.get_ref<const std::string&>());
  return std::nullopt;
}

bool settings_truthy(const SettingsJson& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  // Floats are tested before the general number case, so 0.5 counts as true instead of reading as
  // integer 0.
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_number()) return v.get<std::int64_t>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

std::string settings_text_form(const SettingsJson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  // Numbers and containers take the library's compact dump: 3.5 gives "3.5" and [1] gives "[1]".
  return v.dump();
}

AppliedSettings apply_loaded_settings(const std::optional<SettingsJson>& loaded, bool debug) {
  AppliedSettings a;
  const bool is_map = loaded && loaded->is_object();
  // Each value falls back to its default on its own: a size that does not
  // convert (or lies outside the usable range) keeps the saved theme.
  if (is_map) {
    auto it = loaded->find("font-size");
    // An absent font-size keeps the default 12, and a present one that fails to convert leaves
    // size empty; only 6 through 72 is taken, so 80 or "abc" also keep 12.
    std::optional<long long> size = it == loaded->end() ? std::optional<long long>(a.font_size) : settings_int(*it);
    if (size && *size >= MIN_FONT_SIZE && *size <= MAX_FONT_SIZE) a.font_size = static_cast<int>(*size);
    auto th = loaded->find("theme");
    // A theme that is not a string is ignored and leaves desired_theme empty.
    if (th != loaded->end() && th->is_string()) a.desired_theme = th->get<std::string>();
  }
  // A stored value always wins; an absent key means off, or on in debug mode.
  {
    // The default iterator is used only when there is no object, and is_map then keeps it from
    // being compared or dereferenced.
    auto it = is_map ? loaded->find("verbose-llm-logs") : SettingsJson::const_iterator{};
    // {"verbose-llm-logs": "no"} gives true, since any non-empty string is truthy, and a stored 0
    // gives false even in debug mode.
    if (is_map && it != loaded->end()) a.verbose_llm = settings_truthy(*it);
    else a.verbose_llm = debug;
  }
  if (is_map) {
    auto it = loaded->find("genai-method");
    // An empty or non-string method keeps the default "mavrek_generative".
    if (it != loaded->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      a.genai_method = it->get<std::string>();
  }
  if (is_map) {
    auto it = loaded->find("genai-selection");
    if (it != loaded->end()) {
      if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        // The first bar splits the text, and both sides must be non-empty: "a|b|c" gives provider
        // a and model "b|c", while "|b", "a|" and "a" are dropped whole.
        auto bar = s.find('|');
        if (bar != std::string::npos && bar > 0 && bar + 1 < s.size() &&
            usable_selection(s.substr(0, bar), s.substr(bar + 1))) {
          a.desired_provider = s.substr(0, bar);
          a.desired_model = s.substr(bar + 1);
          // Only an accepted pair sets these three; otherwise all keep their defaults.
          a.genai_selection_var = s;
        }
      } else if (it->is_object()) {
        // In the map form both members must be truthy, and their text forms are joined with a bar:
        // {"provider": "x", "model": 5} becomes "x|5" if both names are usable.
        auto p = it->find("provider");
        auto m = it->find("model");
        if (p != it->end() && m != it->end() && settings_truthy(*p) && settings_truthy(*m) &&
            usable_selection(settings_text_form(*p), settings_text_form(*m))) {
          a.desired_provider = settings_text_form(*p);
          a.desired_model = settings_text_form(*m);
          a.genai_selection_var = *a.desired_provider + "|" + *a.desired_model;
        }
      }
    }
  }
  return a;
}

std::string selection_text(const SettingsSnapshot& s) {
  auto both = [](const std::optional<std::string>& p, const std::optional<std::string>& m) {
    return p && m && usable_selection(*p, *m);
  };
  // The current pair wins. The pair read from the file stands in only when the current one is
  // incomplete or unusable, and with neither the key holds "".
  if (both(s.provider, s.model)) return *s.provider + "|" + *s.model;
  if (both(s.desired_provider, s.desired_model)) return *s.desired_provider + "|" + *s.desired_model;
  return "";
}

std::string serialize_settings(const SettingsSnapshot& s) {
  // ordered_json keeps insertion order, so the members are written in exactly the order assigned
  // here.
  SettingsJson doc = SettingsJson::object();
  doc["theme"] = s.theme;
  doc["font-size"] = s.font_size;
  doc["verbose-llm-logs"] = s.verbose_llm;
  doc["genai-selection"] = selection_text(s);
  doc["genai-method"] = s.genai_method;
  return doc.dump(4, ' ', true);
}

std::filesystem::path user_config_dir(std::string_view app_name) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME falls through to HOME: with HOME=/home/u and app "demo"
  // the result is /home/u/.config/demo.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / std::string(app_name);
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / std::string(app_name);
  throw std::runtime_error("no configuration directory: neither XDG_CONFIG_HOME nor HOME is set");
}

void SettingsStore::init_storage(const ConfigDirLookup& lookup) {
  std::exception_ptr error;
  try {
    std::filesystem::path dir = lookup(APP_NAME);
    // The is_directory check that follows covers a path that exists but is not a directory.
    std::filesystem::create_directories(dir);
    if (!std::filesystem::is_directory(dir)) throw std::runtime_error("not a directory");
    path_ = dir / std::string(CONFIG_FILENAME);
    return;
  } catch (...) {
    // Whatever keeps the directory from being found or made, the settings
    // live in the working directory instead.
    error = std::current_exception();
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // Without a readable working directory the relative "." is used, so the settings land wherever
  // later relative opens resolve.
  path_ = (ec ? std::filesystem::path(".") : std::filesystem::absolute(cwd, ec)) / std::string(CONFIG_FILENAME);
  mavrek::logging::Logger::get(STUDIO_LOGGER)
      .warning("No per-user configuration directory (" + mavrek::error_kind(error) + ": " +
               mavrek::error_message(error) + "); the settings file is " + path_.string());
}

namespace {

// "line 1, column 5" from a JSON parse error's text, or "".
std::string parse_error_place(std::string_view what) {
  const auto at = what.find("at line ");
  if (at == std::string_view::npos) return {};
  const auto end = what.find(':', at);
  return std::string(what.substr(at + 3, end == std::string_view::npos ? std::string_view::npos : end - at - 3));
}

// A file failure's reason without its error number and without the path,
// which the sentence around it names.
std::string file_failure_words(const mavrek::FileError& e) {
  // A decoding failure is recognised by its kind name and gets fixed wording, not its message.
  if (std::string_view(e.kind()) == "UnicodeDecodeError") return "it is not UTF-8 text";
  std::string text = e.message();
  // "[Errno 13] Permission denied: '/x/settings.json'" becomes "Permission denied": the bracketed
  // prefix is cut first, then the trailing quoted path.
  if (text.starts_with("[Errno ")) {
    const auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  const auto quoted = text.rfind(": '");
  if (quoted != std::string::npos && text.ends_with("'")) text.erase(quoted);
  return text;
}

}  // namespace

// Rethrowing lets catch clauses dispatch on the dynamic type. parse_error must stay ahead of the
// JSON exception base it derives from, and filesystem_error and bad_alloc ahead of std::exception.
std::string plain_failure_words(const std::exception_ptr& failure) {
  if (!failure) return "an unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const SettingsJson::parse_error& e) {
    const std::string place = parse_error_place(e.what());
    return place.empty() ? "it is not valid JSON" : "it is not valid JSON (" + place + ")";
  } catch (const SettingsJson::exception&) {
    return "it holds a value of the wrong kind";
  } catch (const mavrek::FileError& e) {
    return file_failure_words(e);
  } catch (const mavrek::Exception& e) {
    return e.message();
  } catch (const std::filesystem::filesystem_error& e) {
    // Only the system's text for the code, without the paths that filesystem_error's what()
    // includes.
    return e.code().message();
  } catch (const std::bad_alloc&) {
    return "there is not enough memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

std::filesystem::path corrupt_settings_path(const std::filesystem::path& path, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The stamp is 15 characters for a four-digit year, well inside the 32-byte buffer.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path.string() + ".corrupt-" + stamp;
  std::filesystem::path candidate = base;
  // symlink_status makes a dangling link count as taken. If settings.json.corrupt-<stamp> exists,
  // "-1" is tried, then "-2", and so on.
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate)); ++n)
    candidate = base + "-" + std::to_string(n);
  return candidate;
}

namespace {

// A file that is there and readable but holds no settings document: the
// user's hand edit went wrong. Moved aside rather than overwritten.
struct BrokenSettings : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

SettingsStore::Loaded SettingsStore::load(std::ostream& out, std::ostream& err) const {
  Loaded result;
  // With no path fixed yet, the result is the default empty object and nothing is read.
  if (path_.empty()) return result;
  try {
    std::error_code ec;
    // A failed existence test becomes a filesystem_error. It lands in the plain-warning branch, so
    // the file is not moved.
    bool present = std::filesystem::exists(path_, ec);
    if (ec) throw std::filesystem::filesystem_error("cannot test the settings path", path_, ec);
    if (!present) return result;
    // A directory gets errno-style wording but is a plain runtime_error, so it is warned about and
    // never moved aside.
    if (std::filesystem::is_directory(path_))
      throw std::runtime_error("[Errno 21] Is a directory: '" + path_.string() + "'");
    // Only a regular file is read. One larger than a settings file can be is
    // refused from its size, before any of it is read, and no more than the
    // limit is read of one that grows meanwhile.
    std::string text;
    try {
      text = mavrek::read_utf8_file(path_.string(), MAX_SETTINGS_FILE_BYTES);
    } catch (const mavrek::FileError& e) {
      // Only the size refusal counts as broken and is moved aside; here 1 << 20 shifted right by
      // 20 gives "1 MB". Any other read failure, including non-UTF-8 text, is only a warning and
      // the file stays.
      if (std::string(e.message()).starts_with("file too large")) {
        throw BrokenSettings("it is larger than " + std::to_string(MAX_SETTINGS_FILE_BYTES >> 20) + " MB");
      }
      throw std::runtime_error(plain_failure_words(std::current_exception()));
    }
    // Settings are a flat object; a document nested this deep is no settings
    // file, and copying it would exhaust the stack.
    if (mavrek::json_nests_deeper_than(text, MAX_SETTINGS_DEPTH))
      throw BrokenSettings("settings document is nested too deeply");
    SettingsJson doc;
    try {
      doc = SettingsJson::parse(text);
    } catch (const SettingsJson::exception&) {
      throw BrokenSettings(plain_failure_words(std::current_exception()));
    }
    // A literal null is not broken: is_null is set, the object stays empty and the file is not
    // moved.
    if (doc.is_null()) {
      result.is_null = true;
      return result;
    }
    if (!doc.is_object())
      throw BrokenSettings(std::string("settings document is a ") + doc.type_name() + ", not an object");
    result.object = std::move(doc);
  } catch (const BrokenSettings& e) {
    out << "Warning: failed to load settings: " << e.what() << std::endl;
    // The partly filled result is reset, so a broken file still yields defaults; the move is then
    // tried, and its outcome goes into moved_to and notice.
    result = Loaded{};
    result.moved_to = move_aside(e.what(), err, result.notice);
  } catch (const std::exception& e) {
    out << "Warning: failed to load settings: " << e.what() << std::endl;
    result = Loaded{};
  }
  return result;
}

std::optional<std::filesystem::path> SettingsStore::move_aside(const std::string& why, std::ostream& err,
                                                               std::string& notice) const {
  try {
    // The new name is derived from the current local time beside the original, and rename moves
    // the file without rewriting it.
    std::filesystem::path target = corrupt_settings_path(path_, std::time(nullptr));
    std::filesystem::rename(path_, target);
    notice = "The settings file " + path_.string() + " could not be read (" + why + "); it was moved to " +
             target.string() + " and the default settings are used.";
    err << notice << std::endl;
    return target;
  } catch (...) {
    // Any failure, from choosing the name to the rename, leaves the file in place and says so both
    // in notice and on err.
    notice = "The settings file " + path_.string() + " could not be read (" + why + ") nor moved aside (" +
             plain_failure_words(std::current_exception()) + "); the default settings are used.";
    err << notice << std::endl;
    return std::nullopt;
  }
}

bool SettingsStore::save(const SettingsSnapshot& s, std::ostream& out) const {
  try {
    // Serializing comes before the path check, so invalid UTF-8 text and a missing path both end
    // as the same one-line warning.
    std::string text = serialize_settings(s);
    if (path_.empty()) throw std::runtime_error("no settings path");
    // Written by the rules for a user's file: a crash or a full disk leaves
    // the old file or the new one, never a truncated one, and a symbolic
    // link (a settings file kept elsewhere) stays a link.
    mavrek::replace_file_in_full(path_, text);
    return true;
  } catch (const std::exception& e) {
    out << "Warning: failed to save settings: " << e.what() << std::endl;
    return false;
  }
}

}  // namespace ostrel::studio
