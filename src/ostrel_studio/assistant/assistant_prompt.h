// What the assistant panel shows and sends, without a window: the panel's
// texts and button state for a mode, an attachment count and the running
// operation; the attached image paths; the prompt input handed to an
// assistant request; the session chosen for "Attach output"; the hit test of
// a right-click on the attachment list.
//
// A prompt input is a mavrek::Value: the prompt text, or the map
// {"text": text, "images": [{"path": p}, ...]} when images go with it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/value.h"
#include "ostrel_studio/tk/dialogs.h"

namespace ostrel::studio {

inline constexpr std::string_view GENAI_MODE_GENERATE = "generate";
inline constexpr std::string_view GENAI_MODE_ASK = "ask";

// Exactly "generate" or "ask" (case matters).
bool is_genai_panel_mode(std::string_view mode);

// "No images attached", "1 image attached", "<n> images attached".
std::string attachment_summary(std::size_t count);

// What the submit button does.
enum class SubmitAction { Submit, Interrupt };

struct GenaiPanelState {
  std::string title, submit_label, summary;
  bool show_attach_output = false;
  SubmitAction submit_action = SubmitAction::Submit;
  bool submit_enabled = true;
  std::string generate_button_style, ask_button_style;
};

// The panel for a mode (anything but "ask" reads as "generate"), the number
// of attached images and the kind of the running operation (none: idle). An
// assistant operation ("genai...") turns submit into Interrupt; any other
// operation disables it.
GenaiPanelState genai_panel_state(std::string_view mode, std::size_t attachment_count,
                                  const std::optional<std::string>& active_operation_kind);

// ---- attached images ---------------------------------------------------------

// The multi-select picker's request ("Attach images", image files first).
tk::FileDialogRequest attach_images_request();

// Appends the chosen paths in their order, skipping empty ones and exact
// repeats of a path already held.
void add_attachment_paths(std::vector<std::string>& paths, const std::vector<std::string>& chosen);

// Removes the entry at `index` when there is one; false when out of range.
bool remove_attachment_at(std::vector<std::string>& paths, long long index);

// A list row for an attached path: its last component.
std::string attachment_row_text(const std::string& path);

// The area a list row's text covers (Tk's "listbox bbox").
struct RowBox {
  long long x = 0, y = 0, width = 0, height = 0;
};
// Tk's four numbers; nullopt for a row without a box (scrolled out of view).
std::optional<RowBox> parse_row_box(const std::vector<std::string>& words);
// Whether the pointer lies inside the box, all four edges included.
bool pointer_in_row_box(const std::optional<RowBox>& box, long long x, long long y);

// ---- prompt input ------------------------------------------------------------

// {"text": text, "images": [{"path": p}, ...]}, fresh objects in path order.
mavrek::Value prompt_with_images(const std::string& text, const std::vector<std::string>& paths);

// The composer's input: the map when images are attached (text possibly
// empty), else the text when it holds more than blanks, else nothing. The
// box text loses its trailing blanks.
std::optional<mavrek::Value> prompt_input_from_composer(std::string_view box_text,
                                                        const std::vector<std::string>& paths);

// The prompt input with a session's output appended as
// "<session_output>\n...\n</session_output>", after two line breaks when the
// text is not empty. An output of blanks gives the input itself; a map gives
// a shallow copy (its images list shared), the caller's map untouched.
mavrek::Value append_output_to_prompt_input(const mavrek::Value& prompt_input, std::string_view session_output);

// What the image dialog's OK gives: the text (also empty) without images,
// else the map.
mavrek::Value dialog_prompt_result(std::string_view box_text, const std::vector<std::string>& paths);

// The composer: the prompt box's text and the attached image paths.
struct ComposerContent {
  std::string text;
  std::vector<std::string> paths;
  bool operator==(const ComposerContent&) const = default;
};

// Whether a successful request may empty the composer: when nothing was
// remembered of its submission, or the composer still holds what was sent
// (what the user typed or attached meanwhile is kept).
bool composer_may_be_cleared(const std::optional<ComposerContent>& submitted, const ComposerContent& now);

// The session whose output goes with an ask request: the selected list row's
// session, else the viewed session, else the current one (an empty id counts
// as none).
std::optional<std::string> choose_output_session(const std::optional<std::string>& selected,
                                                 const std::optional<std::string>& viewing,
                                                 const std::optional<std::string>& current);

}  // namespace ostrel::studio
