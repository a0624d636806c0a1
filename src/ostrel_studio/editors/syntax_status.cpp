/*
 * Text helpers for the editors' syntax check and caret/syntax read-out, reading UTF-8 by code
 * point so that Unicode line breaks and blanks are matched whole and never inside another
 * character's bytes. split_lines feeds first_message_line and syntax_error_message, and the two
 * strip functions feed strip_hint, which syntax_readout uses for the stored message.
 * error_lines_from_ranges and caret_readout take the leading integers of "L.C" index texts.
 */
#include "ostrel_studio/editors/syntax_status.h"

#include <algorithm>
#include <cstdint>

namespace ostrel::studio {
namespace {

// Decodes the code point at s[i] (UTF-8) and its length. A byte that starts
// no well-formed sequence reads as U+FFFD with length 1, so a stray 0x85 or
// 0xA0 byte is never taken for a line break or a blank.
std::pair<std::uint32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  // Malformed bytes read as this code point, which is neither a break nor a blank, so they never
  // split or trim a text.
  constexpr std::uint32_t kReplacement = 0xFFFD;
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  // The lead byte gives the length (110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4); a continuation
  // byte or 0xF8 and above gives 1 and is rejected next.
  std::size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (n == 1 || i + n > s.size()) return {kReplacement, 1};
  // The mask keeps the lead byte's payload bits: for n = 2, 0xFF >> 3 is 0x1F, so "\xC3\x85"
  // decodes to (0x03 << 6) | 0x05 = 0xC5.
  std::uint32_t cp = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {kReplacement, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

bool is_line_break(std::uint32_t cp) {
  return cp == 0x0A || cp == 0x0D || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D || cp == 0x1E || cp == 0x85 ||
         cp == 0x2028 || cp == 0x2029;
}

bool is_blank(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

long long leading_int(std::string_view s) {
  long long v = 0;
  bool neg = false;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    neg = true;
    ++i;
  }
  // Reading stops at the first non-digit: "12.5" gives 12, while "" and "-" give 0.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return neg ? -v : v;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, n] = decode(text, i);
    if (!is_line_break(cp)) {
      i += n;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    // Taking the LF into the same break makes "a\r\nb" give "a" and "b" rather than "a", "" and
    // "b".
    if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++n;  // CR LF is one break
    i += n;
    start = i;
  }
  // After a final break, start equals the size, so no empty last line is added.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string first_message_line(std::string_view message) {
  if (message.empty()) return "Unknown syntax error";
  std::vector<std::string> lines = split_lines(message);
  // A message made only of breaks, such as "\n", yields no lines and so an empty text.
  return lines.empty() ? std::string() : lines.front();
}

std::string syntax_error_message(std::string_view prefix, std::optional<long long> lineno, std::string_view message) {
  return std::string(prefix) + std::to_string(lineno.value_or(1)) + ": " + first_message_line(message);
}

std::string rstrip_unicode_blanks(std::string_view s) {
  std::size_t e = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, n] = decode(s, i);
    i += n;
    // e ends up just past the last non-blank code point; a text of blanks only keeps e at 0 and
    // gives "".
    if (!is_blank(cp)) e = i;
  }
  return std::string(s.substr(0, e));
}

std::string strip_unicode_blanks(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto [cp, n] = decode(s, b);
    if (!is_blank(cp)) break;
    b += n;
  }
  return rstrip_unicode_blanks(s.substr(b));
}

std::optional<std::string> strip_hint(const std::optional<std::string>& message) {
  if (!message || message->empty()) return message;
  std::string text = strip_unicode_blanks(*message);
  for (std::string_view marker : {std::string_view(" Hint:"), std::string_view("\nHint:")}) {
    auto at = text.find(marker);
    if (at != std::string::npos) return rstrip_unicode_blanks(std::string_view(text).substr(0, at));
  }
  return text;
}

std::string syntax_readout(long long caret_line, const std::vector<long long>& error_lines,
                           const std::optional<std::string>& stored_error) {
  if (error_lines.empty()) return "Syntax OK";
  // The caret's line is preferred when it is an error line; otherwise the first error line in tag
  // order is used.
  long long ref = std::find(error_lines.begin(), error_lines.end(), caret_line) != error_lines.end()
                      ? caret_line
                      : error_lines.front();
  // A text comparison on purpose: a message naming line 12 also names line 1.
  if (stored_error && !stored_error->empty() &&
      stored_error->find("line " + std::to_string(ref)) != std::string::npos) {
    auto shown = strip_hint(stored_error);
    // A stored message that is only a hint strips to nothing and reads as "Syntax OK".
    if (shown && !shown->empty()) return *shown;
    return "Syntax OK";
  }
  return "Syntax Error on line " + std::to_string(ref);
}

std::vector<long long> error_lines_from_ranges(const std::vector<std::string>& ranges) {
  std::vector<long long> lines;
  // Entries are taken in start/end pairs, and an odd last entry is ignored: "3.0", "5.4" gives 3,
  // 4, 5, and a start after its end adds nothing.
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
    long long a = leading_int(ranges[i]);
    long long b = leading_int(ranges[i + 1]);
    for (long long l = a; l <= b; ++l) lines.push_back(l);
  }
  return lines;
}

std::string caret_readout(std::string_view insert_index, long long* line_out) {
  long long line = 1, col = 0;
  auto dot = insert_index.find('.');
  if (dot != std::string_view::npos) {
    line = leading_int(insert_index.substr(0, dot));
    col = leading_int(insert_index.substr(dot + 1));
  }
  if (line_out) *line_out = line;
  return "Ln " + std::to_string(line) + ", Col " + std::to_string(col);
}

}  // namespace ostrel::studio
