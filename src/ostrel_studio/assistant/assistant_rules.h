// The window-free rules of the assistant requests: which models the GenAI
// menu lists and which one it selects after a rebuild, the file names the
// requests and the applying of revisions write to, the progress lines, the
// reading of an Ask answer and the pending-revision bar's text.
//
//   auto choice = settle_genai_selection(models, holder.get(), desired);
//   auto pair = reserve_generated_pair(cwd / "tmp", "2024-05-06_07-08-09");
//   auto name = write_new_timestamped_file(cwd / "tmp", "knapsack", ts, ".mod", text);
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavrek/base/value.h"
#include "ostrel_studio/assistant/assistant_selection.h"

namespace ostrel::studio {

// Provider key ("openai", "google", "ollama") to the model names it listed.
using ProviderModels = std::map<std::string, std::vector<std::string>>;

// The three discovery calls made at start-up (the core's by default).
struct GenaiDiscovery {
  std::function<std::vector<std::string>()> openai, google, ollama;
  static GenaiDiscovery core();
};

// Runs the three calls one after another; a call that fails gives its
// provider an empty list.
ProviderModels discover_provider_models(const GenaiDiscovery& discovery);

// ---- the GenAI menu ----------------------------------------------------------

// True when some provider lists at least one model.
bool any_genai_models(const ProviderModels& provider_models);

// A provider's names as the menu shows them: ascending by character codes,
// duplicates kept.
std::vector<std::string> menu_order(std::vector<std::string> names);

// "<provider>|<model>", the value of a model's radio entry.
std::string selection_text(const std::string& provider, const std::string& model);

// What a rebuild that lists models does with the selection.
struct SelectionSettling {
  enum class Action {
    KeepCurrent,   // the current model is still listed: only the radio variable is set
    Select,        // make provider/model the selection (saved or first listed model)
    KeepUnlisted,  // the current model is gone from the list: it stays, nothing changes
    Nothing,       // no selection and nothing to select
  };
  Action action = Action::Nothing;
  std::string provider, model;  // KeepCurrent and Select
};

SelectionSettling settle_genai_selection(const ProviderModels& provider_models, const GenaiSelection& current,
                                         const GenaiSelection& desired);

// ---- file names ------------------------------------------------------------------

// "%Y-%m-%d %H:%M:%S" in local time.
std::string local_timestamp(std::chrono::system_clock::time_point when);

// A timestamp fit for file names: ":" becomes "-", then " " becomes "_".
std::string file_safe_timestamp(std::string timestamp);

// Python's os.path.splitext of a last path component: the extension runs
// from the last dot; dots at the very start of the name do not count.
std::pair<std::string, std::string> split_extension(const std::string& name);

// The name without its trailing "_<date>_<time>[_<n>]" suffix; unchanged
// when it has none or when nothing would remain before it.
std::string strip_ts_suffix(const std::string& name);

// Creates the folder `dir` (0700, its parent must exist) unless a folder is there
// already. Throws mavrek::FileError with the kind the errno gives
// (NotADirectoryError, PermissionError, FileExistsError for a file of that
// name, ...), as the run files' folder does.
void make_folder(const std::filesystem::path& dir);

// Chooses and creates (exclusively, empty) the generated pair
// <dir>/gen_mavrek_<ts>[_N].mod and .dat, creating `dir` first (make_folder). Both names
// move on together while either is taken, so two requests never share files.
std::pair<std::filesystem::path, std::filesystem::path> reserve_generated_pair(const std::filesystem::path& dir,
                                                                               const std::string& safe_ts);

// <base>_<ts><ext>, or <base>_<ts>_<n><ext> for n other than 0, when that
// fits a folder that takes names of at most `name_max` bytes. A name that
// would not fit has <base> cut as the save names are cut
// (mavrek::marked_name_start), leaving room for any counter and for the
// extension: the start is shorter when the extension is longer. The cut
// name without its "_<ts>[_<n>]" (strip_ts_suffix) fits as it is, so a
// name made from it again is not cut twice. An extension that leaves no
// room even for the mark, the time and the counter is cut too.
std::string timestamped_file_name(const std::string& base, const std::string& ts, const std::string& ext, int n,
                                  std::size_t name_max);

// Writes `text` to a new file in `dir` named timestamped_file_name(base, ts,
// ext, 0, <dir's limit>), or with the first free n from 1 when something
// has that name; the file is created exclusively. Returns its path. Throws
// mavrek::FileError; a file it created and could not write whole is
// removed first, so that a failure leaves nothing new behind.
std::filesystem::path write_new_timestamped_file(const std::filesystem::path& dir, const std::string& base,
                                                 const std::string& ts, const std::string& ext, std::string_view text);

// ---- progress and answers ----------------------------------------------------------

// A progress text as a transcript line: a line feed is added unless it ends with one.
std::string progress_line(const std::string& msg);

// The text of an assistant value as the transcript shows it (Python str()).
std::string genai_text(const mavrek::Value& value);

// A revised text counts when it is a non-empty text (blanks included).
bool revision_present(const mavrek::Value& revised);

// What the window reads of a FeedbackResult. Throws mavrek::TypeError when
// the result is not a map.
struct FeedbackAnswer {
  mavrek::Value feedback;       // "No feedback returned." when absent
  mavrek::Value revised_model;  // "" when absent; none stays none
  mavrek::Value revised_data;
};
FeedbackAnswer read_feedback_answer(const mavrek::Value& result);

// "Pending revised model from Ask", "... data ...", "... model and data ...".
std::string pending_bar_text(const mavrek::Value& pending);

// An entry of a pending revision as text: absent, none or empty give "";
// anything else its text form.
std::string pending_text(const mavrek::Value& pending, const char* key);

}  // namespace ostrel::studio
