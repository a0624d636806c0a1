// The steps of a solve that need no window: the data-completeness check, the
// files a solve runs on, and the elapsed-time text of the status bar.
//
//   std::string model = strip_trailing_line_feeds(editor_text);
//   if (auto error = data_completeness_error(model, data, data_file_exists(data_file),
//                                            front_end.tokenize_data, front_end.parse_data)) {
//     status(*error);  transcript("\n" + *error + "\n");  ...  // the solve ends
//   }
//   RunFiles files = write_run_files(model, data, {.model_file = model_file, .data_file = data_file});
//   status_runtime_var.set(elapsed_text(elapsed_seconds(started, clock_seconds(app.clock()))));
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/frontend/token.h"
#include "ostrel_studio/tk/scheduler.h"

namespace ostrel::studio {

// An editor's text as a solve takes it: every line feed at its end removed
// (other trailing white space stays).
std::string strip_trailing_line_feeds(std::string_view text);

// ---- data completeness ------------------------------------------------------

// The names the model declares external with `= ...` in its int, float,
// boolean and set declarations, scalar (`int n = ...;`) or indexed with its
// subscripts on the declaration's line (`float c[I][J] = ...;`). Each name
// once, in the order found: the scalar declarations first, then the indexed
// ones. Comments are scanned like everything else.
std::vector<std::string> external_names(std::string_view model_text);

// Those of `names` that the data text does not define: no `name =` and no
// `name[` anywhere in it (comments included), in the order given.
std::vector<std::string> missing_data_names(const std::vector<std::string>& names, std::string_view data_text);

using DataTokenizer = std::function<std::vector<mavrek::Token>(std::string_view data_text)>;
using DataParser = std::function<void(const std::vector<mavrek::Token>&)>;

// True when the data editor has a file and something exists at its path:
// only then is the data text parsed before a solve.
bool data_file_exists(const std::optional<std::string>& data_file);

// What ends a solve before it starts, or nullopt:
//   "Error: Data file failed to parse: <the error's message>"  when
//       `parse_data` and tokenizing or parsing the data text fails;
//   "Error: Data missing for: <name>, <name>"  when external names of the
//       model are not defined in the data text.
std::optional<std::string> data_completeness_error(std::string_view model_text, std::string_view data_text,
                                                   bool parse_data, const DataTokenizer& tokenize,
                                                   const DataParser& parse);

// ---- the files a solve runs on --------------------------------------------------

// Where each text goes: its override when given and not empty, else the
// editor's file when set and not empty, else tmp/temp_model.mod or
// tmp/temp_data.dat in the working directory.
struct RunFileChoice {
  std::optional<std::string> model_override = std::nullopt;
  std::optional<std::string> data_override = std::nullopt;
  std::optional<std::string> model_file = std::nullopt;
  std::optional<std::string> data_file = std::nullopt;
};

struct RunFiles {
  std::string model;
  std::string data;
  // The hash (text_hash) of the bytes each file holds once written: the
  // text written, or the bytes found when they already read as the text.
  std::uint64_t model_hash = 0;
  std::uint64_t data_hash = 0;
};

// Creates the directory `tmp` (0700) in the working directory (always, even
// when both texts go elsewhere) and checks it as a solve does
// (mavrek::ensure_private_tmp: this user's own, not writable by others
// without the sticky bit), then writes the model text and the data text,
// unchanged, to the chosen paths and returns them. A chosen or editor's file
// is replaced whole, never truncated in place (mavrek::replace_file_in_full);
// at the fixed names in tmp/ (is_run_scratch) whatever is there is removed
// first and the file is created exclusively and owner-only, never through a
// link, also when they are an editor's file or a chosen path. Throws
// mavrek::FileError ("[Errno 17] File exists: '/work/tmp'") when the
// directory or a file cannot be written; a model file written before the
// data file failed stays. An editor's own file whose text, read as Open
// reads it, is already the text to write is left as it is, bytes and time
// stamp; a missing, unreadable or different one is written, and
// `last_look(path, bytes_hash)`, when given, is called as late as that
// write allows (mavrek::replace_file_in_full's last look), with the hash of
// the bytes then read there (none when none could be read), once those
// bytes are seen not to hold the text (a file that does is left as it is):
// what it throws ends the write with the file as it was and is passed on.
// `written(is_data, path, hash, wrote)`, when given, is called as soon as
// each file holds its text, before the next one is written (`wrote`: false
// for a file left as it was): a failure or refusal at the data file comes
// after the model file's call.
using RunFileLastLook = std::function<void(const std::string& path, std::optional<std::uint64_t> bytes_hash)>;
using RunFileWritten = std::function<void(bool is_data, const std::string& path, std::uint64_t bytes_hash, bool wrote)>;
RunFiles write_run_files(std::string_view model_text, std::string_view data_text, const RunFileChoice& choice,
                         const RunFileLastLook& last_look = {}, const RunFileWritten& written = {});

// True for the run's scratch files, exactly tmp/temp_model.mod and
// tmp/temp_data.dat in the working directory (a relative path is taken
// against it): every run of an editor without a file rewrites them, in
// this window or another one in the same folder.
bool is_run_scratch(const std::string& path);

// ---- elapsed time -------------------------------------------------------------------

// Whole seconds since the epoch on `clock`.
std::int64_t clock_seconds(const tk::Clock& clock);

// Seconds from `started` (none or 0: no start recorded, counts as now) to
// `now`; never negative.
std::int64_t elapsed_seconds(std::optional<std::int64_t> started, std::int64_t now);

// "Elapsed HH:MM:SS", each part at least two digits, hours unbounded:
// 3725 -> "Elapsed 01:02:05"; negative counts as 0.
std::string elapsed_text(std::int64_t seconds);

}  // namespace ostrel::studio
