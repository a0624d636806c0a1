/*
 * Picks the assistant's provider and model from the models each provider reports, builds
 * timestamps and file names from them, creates new files in a folder without overwriting any, and
 * reads feedback results out of mavrek values. discover_provider_models fills the
 * provider-to-models map that settle_genai_selection and any_genai_models read. The file writers
 * first check a name with taken, then create it exclusively, and move to the next counter value
 * whenever the name already exists. The feedback helpers treat missing or empty entries as absent.
 */
#include "ostrel_studio/assistant/assistant_rules.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <array>

#include "mavrek/assistant/model_discovery.h"
#include "mavrek/base/errors.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/editors/regex_engine.h"

namespace ostrel::studio {

namespace {

bool has_value(const std::optional<std::string>& text) { return text && !text->empty(); }

// A provider that is missing and one with an empty list both give null, so callers never pick a
// model from an empty list.
const std::vector<std::string>* listed(const ProviderModels& provider_models, const std::string& provider) {
  auto it = provider_models.find(provider);
  return it == provider_models.end() || it->second.empty() ? nullptr : &it->second;
}

bool lists(const ProviderModels& provider_models, const std::string& provider, const std::string& model) {
  const auto* names = listed(provider_models, provider);
  return names && std::find(names->begin(), names->end(), model) != names->end();
}

// Something of that name exists, a dangling symbolic link included. A name that cannot even be looked up (too
// long, a folder that cannot be searched) is not taken: writing it then
// reports the error, where taking it would try further names for ever.
bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, ec).type();
  return !ec && type != std::filesystem::file_type::not_found;
}

// A FileError is recognised as an exists-error only by its kind string.
bool is_exists_error(const mavrek::FileError& e) { return std::string_view(e.kind()) == "FileExistsError"; }

}  // namespace

GenaiDiscovery GenaiDiscovery::core() {
  namespace md = mavrek::genai::model_discovery;
  return {md::list_openai_models, md::list_gemini_models, md::list_ollama_models};
}

ProviderModels discover_provider_models(const GenaiDiscovery& discovery) {
  // All three providers start with empty lists, so each key is present even when its call is unset
  // or throws.
  ProviderModels provider_models{{"openai", {}}, {"google", {}}, {"ollama", {}}};
  const std::array<std::pair<const char*, const std::function<std::vector<std::string>()>*>, 3> calls{
      {{"openai", &discovery.openai}, {"google", &discovery.google}, {"ollama", &discovery.ollama}}};
  for (const auto& [provider, call] : calls) {
    try {
      if (*call) provider_models[provider] = (*call)();
    } catch (const std::exception&) {
      provider_models[provider] = {};  // a provider that fails lists nothing
    }
  }
  return provider_models;
}

bool any_genai_models(const ProviderModels& provider_models) {
  return std::any_of(provider_models.begin(), provider_models.end(),
                     [](const auto& entry) { return !entry.second.empty(); });
}

std::vector<std::string> menu_order(std::vector<std::string> names) {
  // UTF-8 byte order is code-point order.
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::string selection_text(const std::string& provider, const std::string& model) { return provider + "|" + model; }

// The checks run in a fixed order. A listed current pair is kept. Failing that, a listed desired
// pair is selected. Failing that, a complete current pair is kept even though unlisted. Otherwise
// the first provider in GENAI_PROVIDERS order that has models is selected with its first model.
// For example, if the current openai|x is unlisted and the desired google|y is listed, the result
// is Select google|y.
SelectionSettling settle_genai_selection(const ProviderModels& provider_models, const GenaiSelection& current,
                                         const GenaiSelection& desired) {
  using Action = SelectionSettling::Action;
  const bool has_current = has_value(current.provider) && has_value(current.model);
  if (has_current && lists(provider_models, *current.provider, *current.model))
    return {Action::KeepCurrent, *current.provider, *current.model};
  if (has_value(desired.provider) && has_value(desired.model) &&
      lists(provider_models, *desired.provider, *desired.model))
    return {Action::Select, *desired.provider, *desired.model};
  if (has_current) return {Action::KeepUnlisted, *current.provider, *current.model};
  for (const auto& [provider, label] : GENAI_PROVIDERS) {
    if (const auto* names = listed(provider_models, std::string(provider)))
      return {Action::Select, std::string(provider), names->front()};
  }
  // Reached only with no complete current pair and no provider listing anything; the result is a
  // default-constructed SelectionSettling.
  return {};
}

std::string local_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  // The struct is zeroed first, and localtime_r writes into this local struct instead of shared
  // static storage.
  struct tm local {};
  localtime_r(&t, &local);
  char buffer[32];
  // The formatted text is always 19 characters, which fits the 32-byte buffer.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

// "HH:MM:SS" becomes "HH-MM-SS" and the space becomes "_", so the result holds neither colons nor
// spaces.
std::string file_safe_timestamp(std::string timestamp) {
  std::replace(timestamp.begin(), timestamp.end(), ':', '-');
  std::replace(timestamp.begin(), timestamp.end(), ' ', '_');
  return timestamp;
}

// Leading dots are not taken as an extension. ".cfg" gives {".cfg", ""}, "a.tar.gz" gives
// {"a.tar", ".gz"}, and a name made only of dots is returned whole.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const std::size_t first = name.find_first_not_of('.');
  const std::size_t dot = name.rfind('.');
  if (first == std::string::npos || dot == std::string::npos || dot < first) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string strip_ts_suffix(const std::string& name) {
  // The lazy group 1 takes the text before the last "_date_time" stamp. Time parts may be
  // separated by "-" or "_", and an optional "_N" counter may follow.
  static const Regex suffix(R"(^(.*?)(?:_\d{4}-\d{2}-\d{2}_\d{2}(?:-|_)\d{2}(?:-|_)\d{2})(?:_\d+)?$)");
  const auto matches = suffix.find_all_groups(name);
  if (matches.empty() || matches.front().spans.size() < 2 || !matches.front().spans[1]) return name;
  const RegexMatch prefix = *matches.front().spans[1];
  // A name that is nothing but a stamp keeps its whole text instead of becoming empty.
  if (prefix.end == prefix.start) return name;
  return name.substr(prefix.start, prefix.end - prefix.start);
}

void make_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  const int err = errno;
  std::error_code ec;
  // An existing entry counts as success only when it is a directory; a file of that name is
  // reported as an error.
  if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return;
  throw mavrek::file_error_from_errno(err, dir);
}

std::pair<std::filesystem::path, std::filesystem::path> reserve_generated_pair(const std::filesystem::path& dir,
                                                                               const std::string& safe_ts) {
  make_folder(dir);
  const std::string base = "gen_mavrek_" + safe_ts;
  for (int n = 0;; ++n) {
    const std::string stem = n == 0 ? base : base + "_" + std::to_string(n);
    const std::filesystem::path model = dir / (stem + ".mod"), data = dir / (stem + ".dat");
    // Both names must be free, so the model and data files always share one stem: base, base_1,
    // base_2, and so on.
    if (taken(model) || taken(data)) continue;
    try {
      mavrek::write_text_file(model, "", mavrek::WriteMode::CreateExclusive);
    } catch (const mavrek::FileError& e) {
      if (is_exists_error(e)) continue;  // another request took it meanwhile
      throw;
    }
    try {
      mavrek::write_text_file(data, "", mavrek::WriteMode::CreateExclusive);
    } catch (const mavrek::FileError& e) {
      if (!is_exists_error(e)) throw;
      // The empty model file just created stays on disk, so that stem is also taken on the next
      // pass.
      continue;  // the model name stays taken; the pair moves on
    }
    return {model, data};
  }
}

std::string timestamped_file_name(const std::string& base, const std::string& ts, const std::string& ext, int n,
                                  std::size_t name_max) {
  // With n == 0 there is no counter: the tail is "_" plus ts, and n == 3 adds "_3".
  const std::string tail = "_" + ts + (n == 0 ? "" : "_" + std::to_string(n));
  if (base.size() + tail.size() + ext.size() <= name_max) return base + tail + ext;
  // What a cut name leaves room for after the mark does not depend on n:
  // "_", the time and the longest counter, so a file's cut names share one
  // start.
  constexpr std::size_t kLongestCounter = std::string_view("_-2147483648").size();
  // Room is reserved for the widest int counter, whatever n is. With a 19-character ts this comes
  // to kNameMarkBytes + 1 + 19 + 12.
  const std::size_t fixed = mavrek::kNameMarkBytes + 1 + ts.size() + kLongestCounter;
  // When name_max cannot hold even the fixed part, room is 0 and both the extension and the base
  // are cut to nothing.
  const std::size_t room = name_max > fixed ? name_max - fixed : 0;
  // The extension is cut first, at a UTF-8 boundary, and the base gets whatever room is left.
  const std::string_view kept_ext = mavrek::utf8_start(ext, room);
  return mavrek::marked_name_start(base, room - kept_ext.size()) + tail + std::string(kept_ext);
}

std::filesystem::path write_new_timestamped_file(const std::filesystem::path& dir, const std::string& base,
                                                 const std::string& ts, const std::string& ext, std::string_view text) {
  // The length limit is read once per call from the target folder and used for every candidate
  // name.
  const std::size_t name_max = mavrek::folder_name_max(dir);
  for (int n = 0;; ++n) {
    const std::filesystem::path candidate = dir / timestamped_file_name(base, ts, ext, n, name_max);
    if (taken(candidate)) continue;
    // Created here, never through a link; a name another writer took
    // meanwhile is left to it. The file this call made and could not write
    // whole goes (a full disk would otherwise keep a cut or empty file at
    // every retry).
    try {
      mavrek::write_text_file(candidate, text, mavrek::WriteMode::CreateExclusive, mavrek::CutFile::Remove);
    } catch (const mavrek::FileError& e) {
      // Only an exists-error moves on to the next counter; every other write failure leaves this
      // function.
      if (is_exists_error(e)) continue;
      throw;
    }
    return candidate;
  }
}

// Exactly one trailing newline is ensured; a message that already ends in one is returned
// unchanged.
std::string progress_line(const std::string& msg) { return !msg.empty() && msg.back() == '\n' ? msg : msg + "\n"; }

std::string genai_text(const mavrek::Value& value) { return mavrek::py_str(value); }

// Only a non-empty string counts as a revision, so a missing key, an empty string or a non-string
// value all count as absent.
bool revision_present(const mavrek::Value& revised) { return revised.is_str() && !revised.as_str().empty(); }

FeedbackAnswer read_feedback_answer(const mavrek::Value& result) {
  if (!result.is_map())
    throw mavrek::TypeError(std::string("feedback result must be a dict, not ") + result.type_name());
  // A missing key yields the fallback, a Value built from the string literal passed in.
  const auto entry = [&](const char* key, mavrek::Value fallback) {
    const mavrek::Value* found = result.find(key);
    return found ? *found : fallback;
  };
  return {entry("feedback", "No feedback returned."), entry("revised_model", ""), entry("revised_data", "")};
}

std::string pending_bar_text(const mavrek::Value& pending) {
  std::vector<std::string> parts;
  if (revision_present(pending.get("revised_model"))) parts.emplace_back("model");
  if (revision_present(pending.get("revised_data"))) parts.emplace_back("data");
  std::string joined;
  // Parts are joined with " and ", so having both gives "model and data".
  for (const auto& part : parts) joined += (joined.empty() ? "" : " and ") + part;
  return "Pending revised " + joined + " from Ask";
}

std::string pending_text(const mavrek::Value& pending, const char* key) {
  const mavrek::Value* found = pending.is_map() ? pending.find(key) : nullptr;
  // A missing key, a non-map value and any falsy value all give the empty string.
  return found && found->truthy() ? mavrek::py_str(*found) : std::string();
}

}  // namespace ostrel::studio
