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

std::pair<int, int> share_status_room(int room, int message_width, int syntax_width, bool message_first) {
  room = std::max(room, 0);
  message_width = std::max(message_width, 0);
  syntax_width = std::max(syntax_width, 0);
  if (message_width <= room - syntax_width) return {message_width, syntax_width};
  const int message = std::min(message_width, message_first ? room : std::max(room - syntax_width, room / 2));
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

// `name` (a quoted name, its quotes with it) with at most `keep` of the
// characters between its quotes, half from their start and half from their
// end, around "…"; whole when that would not be shorter.
std::string shortened_name(std::string_view name, std::size_t keep) {
  const std::string_view inner = name.substr(1, name.size() - 2);
  const std::vector<std::size_t> ends = character_ends(inner);
  const std::size_t count = ends.size() - 1;
  if (count <= keep + 1) return std::string(name);
  const std::size_t head = (keep + 1) / 2, tail = keep / 2;
  return "'" + std::string(inner.substr(0, ends[head])) + std::string(kEllipsis) +
         std::string(inner.substr(ends[count - tail])) + "'";
}

// The status message on one line: its line breaks as spaces.
std::string one_line(std::string_view text) {
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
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

std::optional<std::string> status_message_read_whole(std::string_view text, int width,
                                                     const std::function<int(std::string_view)>& measure) {
  const std::string line = one_line(text);
  if (measure(line) <= width) return line;
  const std::vector<Piece> pieces = name_pieces(line);
  std::size_t longest = 0;  // characters of the longest name
  for (const Piece& p : pieces)
    if (p.name) longest = std::max(longest, character_ends(p.text).size() - 3);
  auto shown = [&](std::size_t keep) {
    std::string out;
    for (const Piece& p : pieces) out += p.name ? shortened_name(p.text, keep) : std::string(p.text);
    return out;
  };
  auto fits = [&](std::size_t keep) { return measure(shown(keep)) <= width; };
  if (longest == 0 || !fits(0)) return std::nullopt;
  std::size_t lo = 0, hi = longest;  // fits(lo); shown(longest) is the whole line, which does not fit
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return shown(lo);
}

ShownStatus fit_message_and_syntax(std::string_view message, std::string_view syntax, int room, bool wide,
                                   const std::function<int(std::string_view)>& measure) {
  const std::string line = one_line(message);
  const int message_width = measure(line), syntax_width = measure(syntax);
  if (!wide) {
    const auto [message_room, syntax_room] = share_status_room(room, message_width, syntax_width);
    return {elide_to_width(line, message_room, measure), elide_to_width(syntax, syntax_room, measure)};
  }
  // A message that can be read whole (a notice naming a file, say) takes
  // its room first, and the read-out the rest.
  if (std::optional<std::string> whole = status_message_read_whole(line, room, measure)) {
    const int syntax_room = share_status_room(room, message_width, syntax_width, true).second;
    return {*std::move(whole), elide_to_width(syntax, syntax_room, measure)};
  }
  // One cut anyway gains nothing from going first: the read-out keeps its
  // whole text, as far as the room allows, and the message is cut at its
  // end in what is left.
  room = std::max(room, 0);
  const int syntax_room = std::clamp(syntax_width, 0, room);
  return {elide_to_width(line, room - syntax_room, measure), elide_to_width(syntax, syntax_room, measure)};
}

}  // namespace ostrel::studio
