#include "ostrel_studio/solve/solve_steps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "mavrek/base/error_kind.h"
#include "mavrek/base/text_file.h"
#include "mavrek/core/opl_compiler.h"
#include "ostrel_studio/files/editor_file_record.h"
#include "ostrel_studio/editors/regex_engine.h"

namespace ostrel::studio {

namespace fs = std::filesystem;

std::string strip_trailing_line_feeds(std::string_view text) {
  auto end = text.find_last_not_of('\n');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// ---- data completeness ------------------------------------------------------

namespace {

// `.` stops at a line feed, so an indexed declaration counts only with its
// subscripts on one line.
const Regex& scalar_external() {
  static const Regex r(R"(\b(?:int|float|boolean|set)\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*\.\.\.)");
  return r;
}
const Regex& indexed_external() {
  static const Regex r(R"(\b(?:int|float|boolean|set)\s+([A-Za-z_][A-Za-z0-9_]*)\s*\[.*?\]\s*=\s*\.\.\.)");
  return r;
}

// The pattern for `text` taken literally (Python's re.escape).
std::string escape_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && static_cast<unsigned char>(c) < 0x80) out += '\\';
    out += c;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> external_names(std::string_view model_text) {
  std::vector<std::string> names;
  for (const Regex* pattern : {&scalar_external(), &indexed_external()}) {
    for (const RegexGroupMatch& m : pattern->find_all_groups(model_text)) {
      const RegexMatch& name = *m.spans[1];
      std::string text(model_text.substr(name.start, name.end - name.start));
      if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(std::move(text));
    }
  }
  return names;
}

std::vector<std::string> missing_data_names(const std::vector<std::string>& names, std::string_view data_text) {
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!Regex(R"(\b)" + escape_pattern(name) + R"(\s*(=|\[))").search(data_text)) missing.push_back(name);
  }
  return missing;
}

bool data_file_exists(const std::optional<std::string>& data_file) {
  std::error_code ec;
  return data_file && !data_file->empty() && fs::exists(*data_file, ec);
}

std::optional<std::string> data_completeness_error(std::string_view model_text, std::string_view data_text,
                                                   bool parse_data, const DataTokenizer& tokenize,
                                                   const DataParser& parse) {
  std::vector<std::string> names = external_names(model_text);
  if (parse_data) {
    try {
      parse(tokenize(data_text));
    } catch (...) {
      return "Error: Data file failed to parse: " + mavrek::error_message(std::current_exception());
    }
  }
  std::vector<std::string> missing = missing_data_names(names, data_text);
  if (missing.empty()) return std::nullopt;
  return "Error: Data missing for: " + join(missing, ", ");
}

// ---- the files a solve runs on --------------------------------------------------

namespace {

// A run file at a fixed name in tmp/: whatever is there (an old file, a
// link, a folder) is removed, and the file is made anew, exclusively and
// owner-only, so the text never goes through a link to somewhere else.
void write_fixed_run_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::remove_all(path, ec);  // a link is removed, never followed
  if (ec) throw mavrek::file_error_from_errno(ec.value(), path);
  mavrek::write_text_file(path, text, mavrek::WriteMode::CreatePrivate);
}

}  // namespace

bool is_run_scratch(const std::string& path) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec || path.empty()) return false;
  const fs::path full = fs::path(path).is_absolute() ? fs::path(path) : cwd / path;
  const fs::path normal = full.lexically_normal();
  return normal == cwd / "tmp" / "temp_model.mod" || normal == cwd / "tmp" / "temp_data.dat";
}

namespace {

// One read of the file at `path`: the hash of its bytes (none when they
// cannot be read at all) and whether they read, as Open reads them, exactly
// as `text`.
struct FileLook {
  std::optional<std::uint64_t> bytes_hash;
  bool holds_text = false;
};
FileLook look_at(const std::string& path, std::string_view text) {
  try {
    const EditorFileRead read = read_editor_file(path);
    return {read.bytes_hash, read.text == text};
  } catch (...) {
    // Missing, unreadable or not text: it does not hold the text.
  }
  return {file_bytes_hash(path), false};
}

}  // namespace

RunFiles write_run_files(std::string_view model_text, std::string_view data_text, const RunFileChoice& choice,
                         const RunFileLastLook& last_look, const RunFileWritten& written) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) throw mavrek::file_error_from_errno(ec.value(), ".");
  fs::path tmp = cwd / "tmp";
  if (::mkdir(tmp.c_str(), 0700) != 0) {
    int err = errno;
    // An existing directory is no error; a file of that name is.
    if (!(err == EEXIST && fs::is_directory(tmp, ec))) throw mavrek::file_error_from_errno(err, tmp);
  }
  // The same tmp/ the solve keeps its folder in, and as safe: this user's
  // own, and no other user may change what is in it.
  mavrek::ensure_private_tmp();
  auto choose = [&](const std::optional<std::string>& override_path, const std::optional<std::string>& editor_file,
                    const char* fallback) {
    if (override_path && !override_path->empty()) return *override_path;
    if (editor_file && !editor_file->empty()) return *editor_file;
    return (tmp / fallback).string();
  };
  RunFiles files{choose(choice.model_override, choice.model_file, "temp_model.mod"),
                 choose(choice.data_override, choice.data_file, "temp_data.dat")};
  // Gives the hash of the file's bytes, and whether it was written.
  auto write = [&last_look](const std::string& path, std::string_view text,
                            const std::optional<std::string>& override_path,
                            const std::optional<std::string>& editor_file) -> std::pair<std::uint64_t, bool> {
    const bool chosen = override_path && !override_path->empty();
    const bool editors_own = editor_file && !editor_file->empty() && path == *editor_file;
    // The run's scratch files are rewritten by every run, whoever's editor
    // they back.
    if (!(chosen || editors_own) || is_run_scratch(path)) {
      write_fixed_run_file(path, text);
      return {text_hash(text), true};
    }
    // The editor's file already holding its text keeps its bytes (line
    // ends included) and its time stamp.
    if (editors_own) {
      if (const FileLook now = look_at(path, text); now.holds_text) return {*now.bytes_hash, false};
    }
    // The file may have been caught in another program's write just now:
    // one that holds the text by the last look is left as it is too. The
    // caller's look judges the same bytes, read once, so a write that ends
    // between two reads cannot pass for the file as last seen.
    struct HoldsTheText {
      std::uint64_t hash;
    };
    std::function<void()> look;
    if (editors_own) {
      look = [&] {
        const FileLook now = look_at(path, text);
        if (now.holds_text) throw HoldsTheText{*now.bytes_hash};
        if (last_look) last_look(path, now.bytes_hash);
      };
    }
    try {
      mavrek::replace_file_in_full(path, text, look);  // the user's file, wherever its links lead
    } catch (const HoldsTheText& held) {
      return {held.hash, false};
    }
    return {text_hash(text), true};
  };
  bool wrote = false;
  std::tie(files.model_hash, wrote) = write(files.model, model_text, choice.model_override, choice.model_file);
  if (written) written(false, files.model, files.model_hash, wrote);
  std::tie(files.data_hash, wrote) = write(files.data, data_text, choice.data_override, choice.data_file);
  if (written) written(true, files.data, files.data_hash, wrote);
  return files;
}

// ---- elapsed time -------------------------------------------------------------------

std::int64_t clock_seconds(const tk::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

std::int64_t elapsed_seconds(std::optional<std::int64_t> started, std::int64_t now) {
  std::int64_t from = (started && *started != 0) ? *started : now;
  return now > from ? now - from : 0;
}

std::string elapsed_text(std::int64_t seconds) {
  long long total = seconds > 0 ? seconds : 0;
  char text[64];
  std::snprintf(text, sizeof text, "Elapsed %02lld:%02lld:%02lld", total / 3600, total % 3600 / 60, total % 60);
  return text;
}

}  // namespace ostrel::studio
