// The status channel every part of the program reports through, and the
// texts of the status bar's context segments.
#pragma once

#include <chrono>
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
// leave: both in full when they fit; otherwise each keeps at least half the
// room when it needs it, and the other takes the rest. Never negative.
std::pair<int, int> share_status_room(int room, int message_width, int syntax_width);

// `text` when it measures at most `width`; else its longest prefix (whole
// characters) followed by "…" that does; else "".
std::string elide_to_width(std::string_view text, int width, const std::function<int(std::string_view)>& measure);

// `text` when it measures at most `width`. A text that names files in single
// quotes ('d.dat', '.mavrek_session.lock') keeps every name whole: the words
// between the names are shortened instead, each run of them from its middle
// ("…" in place of what is left out), all runs to the same length, the
// longest that fits. When even the names with "…" between them do not fit,
// and for a text that names no file, as elide_to_width. An apostrophe inside
// a word (window's) quotes nothing.
std::string elide_between_names(std::string_view text, int width, const std::function<int(std::string_view)>& measure);

// Notices held together (oldest first), joined by spaces, in `lines` lines
// of `width` (wrapped at spaces, as wrapped_lines counts): the oldest stay
// whole as far as they can, the newer ones after them shortened between
// their names (elide_between_names), as many as can show every name, and
// " …" stands for the rest; when not even the oldest's names can show,
// their joined text as elide_to_width shortens it to one line.
std::string elide_notices(const std::vector<std::string>& notices, int width,
                          const std::function<int(std::string_view)>& measure, int lines = 1);

// The lines `text` takes when wrapped at spaces into lines of `width`, each
// line taking the most words that fit (a word wider than a line takes as
// many lines as its width needs).
int wrapped_lines(std::string_view text, int width, const std::function<int(std::string_view)>& measure);

// How long a notice about the session file or a kept copy counts as just
// said: a command that opens an output session within this time puts it in
// that session's transcript.
inline constexpr std::chrono::seconds NOTICE_FRESH_SPAN{10};

// The notices about the session file and kept copies that the status bar
// holds until the user's next command: one per kind (a newer notice of a
// kind takes the older one's place), shown together, oldest first.
class HeldNotices {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // Holds `text`, said at `now`, as the notice of `kind` (the text itself
  // when empty); gives the status bar's text: joined().
  std::string hold(const std::string& text, TimePoint now, const std::string& kind = "");
  // Lets every notice go; gives the texts of those said at most
  // NOTICE_FRESH_SPAN before `now`, oldest first.
  std::vector<std::string> release(TimePoint now);
  std::vector<std::string> texts() const;  // oldest first
  std::string joined() const;              // the texts joined by spaces
  bool empty() const { return held_.empty(); }

 private:
  struct Held {
    std::string kind, text;
    TimePoint said_at;
  };
  std::vector<Held> held_;
};

}  // namespace ostrel::studio
