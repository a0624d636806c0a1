#include "ostrel_studio/layout/status_channel.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "ostrel_studio/constants.h"

namespace ostrel::studio {

std::string solver_segment_text(const std::optional<std::string>& solver_value) {
  return std::string("Solver: ") + ((solver_value && *solver_value == "gurobi") ? "Gurobi" : "SciPy");
}

std::string label_for_method(std::string_view key) {
  for (const auto& [label, module] : GENAI_METHODS)
    if (module == key) return std::string(label);
  return std::string(GENAI_METHODS[0].first);
}

std::string genai_segment_text(const std::optional<std::string>& provider, const std::optional<std::string>& model,
                               std::string_view method_label) {
  if (provider && model && !provider->empty() && !model->empty())
    return "GenAI: " + *provider + " \u2022 " + *model + " \u2022 " + std::string(method_label);
  return "GenAI: none";
}

std::pair<int, int> share_status_room(int room, int message_width, int syntax_width) {
  room = std::max(room, 0);
  message_width = std::max(message_width, 0);
  syntax_width = std::max(syntax_width, 0);
  if (message_width + syntax_width <= room) return {message_width, syntax_width};
  const int message = std::min(message_width, std::max(room - syntax_width, room / 2));
  return {message, std::min(syntax_width, room - message)};
}

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Where the whole characters of `text` (UTF-8) end: 0 first, then the end
// of each character.
std::vector<std::size_t> character_ends(std::string_view text) {
  std::vector<std::size_t> ends{0};
  for (std::size_t i = 1; i <= text.size(); ++i)
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  return ends;
}

// A byte of a word: a letter or digit, or part of a character beyond ASCII.
bool word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0;
}

// A piece of a text: a name in single quotes (the quotes with it) or a run
// of the words between names.
struct Piece {
  std::string_view text;
  bool name;
};

// A quote opens a name where no word goes on before it, and the first quote
// after it that no word follows closes it.
std::vector<Piece> name_pieces(std::string_view text) {
  std::vector<Piece> pieces;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'' || (i > 0 && word_byte(text[i - 1]))) continue;
    std::size_t close = i + 1;
    while (close < text.size() && (text[close] != '\'' || (close + 1 < text.size() && word_byte(text[close + 1]))))
      ++close;
    if (close == text.size()) break;  // no quote closes it, nor any later one
    if (close == i + 1) {             // '' names nothing
      i = close;
      continue;
    }
    if (i > run) pieces.push_back({text.substr(run, i - run), false});
    pieces.push_back({text.substr(i, close + 1 - i), true});
    run = close + 1;
    i = close;
  }
  if (run < text.size()) pieces.push_back({text.substr(run), false});
  return pieces;
}

// `run` with at most `keep` of its characters, half from its start and half
// from its end, around "…"; whole when that would not be shorter.
std::string shortened(std::string_view run, std::size_t keep) {
  const std::vector<std::size_t> ends = character_ends(run);
  const std::size_t count = ends.size() - 1;
  if (count <= keep + 1) return std::string(run);
  const std::size_t head = (keep + 1) / 2, tail = keep / 2;
  return std::string(run.substr(0, ends[head])) + std::string(kEllipsis) + std::string(run.substr(ends[count - tail]));
}

}  // namespace

std::string elide_to_width(std::string_view text, int width, const std::function<int(std::string_view)>& measure) {
  if (measure(text) <= width) return std::string(text);
  // Prefix ends at character boundaries; the longest that fits, by bisection.
  const std::vector<std::size_t> ends = character_ends(text);
  auto fits = [&](std::size_t k) {
    return measure(std::string(text.substr(0, ends[k])) + std::string(kEllipsis)) <= width;
  };
  if (!fits(0)) return "";
  std::size_t lo = 0, hi = ends.size() - 1;  // fits(lo); the whole text does not fit
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return std::string(text.substr(0, ends[lo])) + std::string(kEllipsis);
}

namespace {

// `text` in `width` with every name whole (see elide_between_names), or
// nullopt when it names none and does not fit, or its names cannot all show.
std::optional<std::string> shortened_between_names(std::string_view text, int width,
                                                   const std::function<int(std::string_view)>& measure) {
  if (measure(text) <= width) return std::string(text);
  const std::vector<Piece> pieces = name_pieces(text);
  if (std::none_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.name; })) return std::nullopt;
  std::size_t longest = 0;  // characters of the longest run between names
  for (const Piece& p : pieces)
    if (!p.name) longest = std::max(longest, character_ends(p.text).size() - 1);
  auto shown = [&](std::size_t keep) {
    std::string out;
    for (const Piece& p : pieces) out += p.name ? std::string(p.text) : shortened(p.text, keep);
    return out;
  };
  auto fits = [&](std::size_t keep) { return measure(shown(keep)) <= width; };
  if (!fits(0)) return std::nullopt;
  std::size_t lo = 0, hi = longest;  // fits(lo); shown(longest) is the whole text, which does not fit
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return shown(lo);
}

// The first `count` of `texts`, joined by spaces.
std::string join_first(const std::vector<std::string>& texts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? " " : "") + texts[i];
  return out;
}

}  // namespace

std::string elide_between_names(std::string_view text, int width, const std::function<int(std::string_view)>& measure) {
  if (std::optional<std::string> shown = shortened_between_names(text, width, measure)) return *shown;
  return elide_to_width(text, width, measure);
}

std::string elide_notices(const std::vector<std::string>& notices, int width,
                          const std::function<int(std::string_view)>& measure, int lines) {
  // Several lines: the room of all of them less what breaks between words
  // leave unused, found from the whole room down.
  for (int room = lines * width; lines > 1 && room > width; room -= std::max(1, width / 8)) {
    std::string shown = elide_notices(notices, room, measure);
    if (wrapped_lines(shown, width, measure) <= lines) return shown;
  }
  // One line: the oldest notices stay whole as far as they can, then the
  // most of the newer ones show with their names, " …" for the rest.
  const std::string more = std::string(" ") + std::string(kEllipsis);
  const std::size_t all = notices.size();
  for (std::size_t whole = all + 1; whole-- > 0;) {
    const std::string lead = join_first(notices, whole);
    for (std::size_t count = all; count >= std::max<std::size_t>(whole, 1); --count) {
      const int room = count == all ? width : width - measure(more);
      std::optional<std::string> shown;
      if (count == whole) {
        if (measure(lead) <= room) shown = lead;
      } else {
        const std::vector<std::string> newer(notices.begin() + static_cast<std::ptrdiff_t>(whole),
                                             notices.begin() + static_cast<std::ptrdiff_t>(count));
        const std::string before = lead.empty() ? "" : lead + " ";
        if (auto rest = shortened_between_names(join_first(newer, newer.size()), room - measure(before), measure))
          shown = before + *rest;
      }
      if (shown) return count == all ? *shown : *shown + more;
    }
  }
  return elide_to_width(join_first(notices, notices.size()), width, measure);
}

int wrapped_lines(std::string_view text, int width, const std::function<int(std::string_view)>& measure) {
  width = std::max(width, 1);
  int lines = 1;
  std::string line;  // the words on the last line so far
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      const std::string word(text.substr(start, end - start));
      if (!line.empty() && measure(line + " " + word) <= width) {
        line += " " + word;
      } else {
        if (!line.empty()) ++lines;
        line = word;
        // A word wider than a line runs on over as many more as it needs.
        const int word_width = measure(word);
        if (word_width > width) lines += (word_width - 1) / width;
      }
    }
    start = end + 1;
  }
  return lines;
}

std::string HeldNotices::hold(const std::string& text, TimePoint now, const std::string& kind) {
  const std::string& key = kind.empty() ? text : kind;
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.kind == key; });
  if (it == held_.end()) {
    held_.push_back({key, text, now});
  } else {
    it->text = text;
    it->said_at = now;
  }
  return joined();
}

std::string HeldNotices::joined() const {
  const std::vector<std::string> all = texts();
  return join_first(all, all.size());
}

std::vector<std::string> HeldNotices::texts() const {
  std::vector<std::string> out;
  for (const Held& h : held_) out.push_back(h.text);
  return out;
}

std::vector<std::string> HeldNotices::release(TimePoint now) {
  std::vector<std::string> fresh;
  for (Held& h : held_)
    if (now - h.said_at <= NOTICE_FRESH_SPAN) fresh.push_back(std::move(h.text));
  held_.clear();
  return fresh;
}

}  // namespace ostrel::studio
