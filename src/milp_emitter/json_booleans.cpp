// The free words true/false are found by byte search; whether a neighbour
// blocks the rewrite is decided on the UTF-8 code point next to the word.
#include "milp_emitter/json_booleans.h"

#include <algorithm>
#include <string_view>

#include "mavrek/base/value.h"

namespace milp_emitter {

namespace {
// Decodes the code point that ends just before byte `end` (U+FFFD when the
// bytes there are not valid UTF-8).
char32_t code_point_before(const std::string& text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const std::u32string cps = mavrek::utf8_decode(std::string_view(text).substr(start, end - start));
  return cps.empty() ? U'\uFFFD' : cps.back();
}
char32_t code_point_at(const std::string& text, std::size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  len = std::min(len, text.size() - pos);
  const std::u32string cps = mavrek::utf8_decode(std::string_view(text).substr(pos, len));
  return cps.empty() ? U'\uFFFD' : cps.front();
}
bool blocks_boolean_rewrite(char32_t cp) {
  return cp == U'"' || cp == U'\'' || cp == U'\\' || mavrek::is_word_char(cp);
}
// Rewrites every free occurrence of `word` (neither neighbour a word
// character, quote or backslash) in text[from, to) into `replacement` (same
// length).
void rewrite_free_word(std::string& text, std::size_t from, std::size_t to, std::string_view word,
                       std::string_view replacement) {
  std::size_t pos = from;
  while ((pos = std::string_view(text).substr(0, to).find(word, pos)) != std::string_view::npos) {
    const std::size_t end = pos + word.size();
    const bool free_before = pos == 0 || !blocks_boolean_rewrite(code_point_before(text, pos));
    const bool free_after = end >= text.size() || !blocks_boolean_rewrite(code_point_at(text, end));
    if (free_before && free_after) text.replace(pos, word.size(), replacement);
    pos = end;
  }
}
// The end of the quoted literal or comment that starts at `pos` (the line
// ends either one; a backslash escapes the next byte inside quotes).
std::size_t skip_literal(const std::string& text, std::size_t pos) {
  const char open = text[pos];
  std::size_t k = pos + 1;
  while (k < text.size() && text[k] != '\n') {
    if (open != '#' && text[k] == '\\') {
      k += 2;
      continue;
    }
    if (text[k] == open && open != '#') return k + 1;
    ++k;
  }
  return std::min(k, text.size());
}
}  // namespace

std::string rewrite_json_booleans(std::string text) {
  // Only the code between string literals and comments is rewritten: data
  // text such as a set element "a true b" keeps its words.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t quote = text.find_first_of("'\"#", start);
    if (quote == std::string::npos) quote = text.size();
    rewrite_free_word(text, start, quote, "true", "True");
    rewrite_free_word(text, start, quote, "false", "False");
    start = quote < text.size() ? skip_literal(text, quote) : quote;
  }
  return text;
}

}  // namespace milp_emitter
