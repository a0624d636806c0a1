/*
 * Works out, without any window, what the assistant panel shows and what a request sends: the
 * panel's texts and button styles, the attached image list and its right-click hit test, and the
 * prompt input. Paths from the picker go through add_attachment_paths into the caller's vector.
 * prompt_input_from_composer or dialog_prompt_result then turn the text and paths into a
 * mavrek::Value, which append_output_to_prompt_input may extend with a session's output. Every
 * function is free and keeps no state of its own.
 */
#include "ostrel_studio/assistant/assistant_prompt.h"

#include <algorithm>

#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/editors/syntax_status.h"

namespace ostrel::studio {

bool is_genai_panel_mode(std::string_view mode) { return mode == GENAI_MODE_GENERATE || mode == GENAI_MODE_ASK; }

std::string attachment_summary(std::size_t count) {
  if (count == 0) return "No images attached";
  if (count == 1) return "1 image attached";
  return std::to_string(count) + " images attached";
}

GenaiPanelState genai_panel_state(std::string_view mode, std::size_t attachment_count,
                                  const std::optional<std::string>& active_operation_kind) {
  constexpr const char* kActive = "GenaiModeActive.TButton";
  constexpr const char* kPlain = "GenaiMode.TButton";
  const bool ask = mode == GENAI_MODE_ASK;
  GenaiPanelState state;
  state.title = ask ? "Ask about the current model and data" : "Describe the optimization problem";
  state.submit_label = ask ? "Ask" : "Generate";
  state.show_attach_output = ask;
  state.summary = attachment_summary(attachment_count);
  // A mode such as "Generate" (wrong case) gets the generate texts but leaves both buttons plain.
  state.generate_button_style = mode == GENAI_MODE_GENERATE ? kActive : kPlain;
  state.ask_button_style = ask ? kActive : kPlain;
  // "genai-generate" becomes Interrupt and stays enabled through the default; "solve" keeps Submit
  // but disabled; nullopt leaves Submit enabled.
  if (active_operation_kind && active_operation_kind->starts_with("genai")) {
    state.submit_label = "Interrupt";
    state.submit_action = SubmitAction::Interrupt;
  } else {
    state.submit_enabled = !active_operation_kind.has_value();
  }
  return state;
}

// ---------------------------------------------------------------------------
// Attached images

tk::FileDialogRequest attach_images_request() {
  return {.title = "Attach images",
          .filetypes = {{"Image files", {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.bmp", "*.gif", "*.tif", "*.tiff"}},
                        {"All files", {"*.*"}}}};
}

void add_attachment_paths(std::vector<std::string>& paths, const std::vector<std::string>& chosen) {
  for (const std::string& path : chosen) {
    // Checked against the growing vector, so a path repeated within `chosen` is also added once.
    if (path.empty() || std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
    paths.push_back(path);
  }
}

bool remove_attachment_at(std::vector<std::string>& paths, long long index) {
  // The negative check comes before any cast, so -1 cannot wrap into a huge index.
  if (index < 0 || index >= static_cast<long long>(paths.size())) return false;
  paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::string attachment_row_text(const std::string& path) { return path_basename(path); }

std::optional<RowBox> parse_row_box(const std::vector<std::string>& words) {
  if (words.size() != 4) return std::nullopt;
  try {
    // std::stoll accepts a leading number, so "12px" gives 12; only text with no leading number or
    // an overflow throws.
    return RowBox{std::stoll(words[0]), std::stoll(words[1]), std::stoll(words[2]), std::stoll(words[3])};
  } catch (const std::logic_error&) {
    // Both std::invalid_argument and std::out_of_range derive from std::logic_error.
    return std::nullopt;  // not Tk's four numbers: no box
  }
}

bool pointer_in_row_box(const std::optional<RowBox>& box, long long x, long long y) {
  // Edges are inclusive: with x=0 and width=10, pointer x=10 is still a hit.
  return box && box->y <= y && y <= box->y + box->height && box->x <= x && x <= box->x + box->width;
}

// ---------------------------------------------------------------------------
// Prompt input

mavrek::Value prompt_with_images(const std::string& text, const std::vector<std::string>& paths) {
  std::vector<mavrek::Value> images;
  images.reserve(paths.size());
  for (const std::string& path : paths) images.push_back(mavrek::Value::map({{"path", path}}));
  return mavrek::Value::map({{"text", text}, {"images", mavrek::Value::list(std::move(images))}});
}

std::optional<mavrek::Value> prompt_input_from_composer(std::string_view box_text,
                                                        const std::vector<std::string>& paths) {
  // Only trailing blanks go; leading blanks stay in the prompt.
  std::string text = rstrip_unicode_blanks(box_text);
  // Attached images force the map even when the text is empty.
  if (!paths.empty()) return prompt_with_images(text, paths);
  if (text.empty()) return std::nullopt;  // only blanks were left of it
  return mavrek::Value(std::move(text));
}

mavrek::Value append_output_to_prompt_input(const mavrek::Value& prompt_input, std::string_view session_output) {
  const std::string output = rstrip_unicode_blanks(session_output);
  // A blank output returns the input value as given.
  if (output.empty()) return prompt_input;
  const std::string block = "<session_output>\n" + output + "\n</session_output>";
  // The head loses trailing blanks first: "Why?  " becomes
  // "Why?\n\n<session_output>\n...\n</session_output>".
  auto joined = [&](const std::string& text) {
    std::string head = rstrip_unicode_blanks(text);
    return head.empty() ? block : head + "\n\n" + block;
  };
  if (prompt_input.is_map()) {
    mavrek::Value copy = prompt_input.shallow_copy();
    const mavrek::Value* text = copy.find("text");
    // A map without "text" is treated as empty text, so its text becomes the block alone.
    copy.set_item("text", joined(text ? mavrek::py_str(*text) : std::string()));
    return copy;
  }
  // A non-map input is turned into text with py_str before the block is joined.
  return mavrek::Value(joined(mavrek::py_str(prompt_input)));
}

mavrek::Value dialog_prompt_result(std::string_view box_text, const std::vector<std::string>& paths) {
  std::string text = rstrip_unicode_blanks(box_text);
  // Unlike the composer, empty text without images still gives a value.
  if (paths.empty()) return mavrek::Value(std::move(text));
  return prompt_with_images(text, paths);
}

bool composer_may_be_cleared(const std::optional<ComposerContent>& submitted, const ComposerContent& now) {
  // The defaulted == compares the text and the paths in order, so reordered attachments count as a
  // change.
  return !submitted || *submitted == now;
}

std::optional<std::string> choose_output_session(const std::optional<std::string>& selected,
                                                 const std::optional<std::string>& viewing,
                                                 const std::optional<std::string>& current) {
  for (const std::optional<std::string>* id : {&selected, &viewing, &current}) {
    // The first non-empty id wins: selected "" and viewing "s2" give "s2".
    if (*id && !(*id)->empty()) return *id;
  }
  return std::nullopt;
}

}  // namespace ostrel::studio
