// The status channel every part of the program reports through, and the
// texts of the status bar's context segments.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::studio {

// Looks like a string variable (set/get) but routes writes through the
// window's status-message setter, which shows "Ready" for an empty text.
class StatusVarProxy {
 public:
  StatusVarProxy() = default;
  StatusVarProxy(std::function<void(const std::string&)> setter, std::function<std::string()> getter)
      : setter_(std::move(setter)), getter_(std::move(getter)) {}
  void set(const std::string& value) const {
    if (setter_) setter_(value);
  }
  std::string get() const { return getter_ ? getter_() : std::string(); }
  explicit operator bool() const { return static_cast<bool>(setter_); }

 private:
  std::function<void(const std::string&)> setter_;
  std::function<std::string()> getter_;
};

inline std::string status_message_text(const std::string& message) {
  return message.empty() ? std::string("Ready") : message;
}

// "Solver: Gurobi" only for exactly "gurobi"; anything else is SciPy.
std::string solver_segment_text(const std::optional<std::string>& solver_value);

// Label of a prompting method's module key; the default label when unknown.
std::string label_for_method(std::string_view key);

// "GenAI: <provider> • <model> • <method label>" or "GenAI: none".
std::string genai_segment_text(const std::optional<std::string>& provider, const std::optional<std::string>& model,
                               std::string_view method_label);

// Room for the two segments that give way when the status bar is narrow (the
// message and the syntax read-out), given the pixels the fixed segments
// leave: both in full when they fit. Otherwise, with `message_first`, the
// message takes what it needs and the read-out the rest; without it, each
// keeps at least half the room when it needs it, and the other takes the
// rest. Never negative.
std::pair<int, int> share_status_room(int room, int message_width, int syntax_width, bool message_first = false);

// `text` when it measures at most `width`; else its longest prefix (whole
// characters) followed by "…" that does; else "".
std::string elide_to_width(std::string_view text, int width, const std::function<int(std::string_view)>& measure);

// The status message as one line (line breaks as spaces) read whole in
// `width`: as it is when it fits; else with the file names it gives in
// single quotes ('d.dat', '.mavrek_session.lock') shortened from their
// middle ("…" in place of what is left out), all to the same length, the
// longest that fits, while every word around them stays. Nothing when even
// that does not fit. An apostrophe inside a word (window's) quotes nothing.
std::optional<std::string> status_message_read_whole(std::string_view text, int width,
                                                     const std::function<int(std::string_view)>& measure);

// What the two segments that give way show: the status message (one line)
// and the syntax read-out.
struct ShownStatus {
  std::string message;
  std::string syntax;
};

// The message and the syntax read-out in the `room` the fixed segments
// leave, both whole when they fit. When the bar is `wide` (the default
// width and wider), the message takes its room first only when it can then
// be read whole (status_message_read_whole in the whole room), the read-out
// taking the rest; a message that would be cut anyway is cut at its end in
// what the read-out, whole as far as the room allows, leaves. Narrower,
// both are cut at their end as share_status_room shares the room.
ShownStatus fit_message_and_syntax(std::string_view message, std::string_view syntax, int room, bool wide,
                                   const std::function<int(std::string_view)>& measure);

}  // namespace ostrel::studio
