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
// character, quote or backslash) into `replacement` (same length).
void rewrite_free_word(std::string& text, std::string_view word, std::string_view replacement) {
  std::size_t pos = 0;
  while ((pos = text.find(word, pos)) != std::string::npos) {
    const std::size_t end = pos + word.size();
    const bool free_before = pos == 0 || !blocks_boolean_rewrite(code_point_before(text, pos));
    const bool free_after = end >= text.size() || !blocks_boolean_rewrite(code_point_at(text, end));
    if (free_before && free_after) text.replace(pos, word.size(), replacement);
    pos = end;
  }
}
}  // namespace

std::string rewrite_json_booleans(std::string text) {
  rewrite_free_word(text, "true", "True");
  rewrite_free_word(text, "false", "False");
  return text;
}

}  // namespace milp_emitter
