/*
 * Converts character offsets of a UTF-8 text into Tk "line.col" indices, where a code point above
 * U+FFFF counts two columns because it takes two UTF-16 units. index_from_pos walks from the start
 * on every call, while IndexCursor keeps its place, so ascending offsets cost one walk in all.
 */
#include "ostrel_studio/editor_text.h"

#include <charconv>

#include "ostrel_studio/tk/offsets.h"

namespace ostrel::studio {

std::string index_from_pos(std::string_view utf8, long long pos) {
  tk::TextOffsets t(utf8);
  std::size_t p = pos < 0 ? 0 : static_cast<std::size_t>(pos);
  // An offset past the end is clamped to the end of the text, so offset 99 on "ab" gives "1.2".
  if (p > t.code_points()) p = t.code_points();
  // Count line feeds among the first p characters.
  std::size_t line = 1, col = 0;
  std::size_t end_byte = t.cp_to_byte(p);
  for (std::size_t i = 0; i < end_byte;) {
    std::size_t len = 1;
    char32_t c = tk::decode_utf8(utf8, i, &len);
    if (c == U'\n') {
      ++line;
      col = 0;
    } else {
      col += c > 0xFFFF ? 2 : 1;
    }
    i += len;
  }
  return std::to_string(line) + "." + std::to_string(col);
}

void IndexCursor::step() {
  auto lead = static_cast<unsigned char>(text_[byte_]);
  std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  // A lead byte whose sequence would run past the text counts as one byte and one column.
  if (byte_ + n > text_.size()) n = 1;
  if (lead == '\n') {
    ++line_;
    col_ = 0;
  } else {
    col_ += n == 4 ? 2 : 1;
  }
  byte_ += n;
  ++cp_;
}

std::string IndexCursor::current() const {
  char buf[48];
  char* p = std::to_chars(buf, buf + 20, line_).ptr;
  *p++ = '.';
  p = std::to_chars(p, buf + sizeof buf, col_).ptr;
  return std::string(buf, p);
}

std::string IndexCursor::at_byte(std::size_t byte) {
  if (byte < byte_) *this = IndexCursor(text_);  // out of order: start again
  while (byte_ < byte && byte_ < text_.size()) step();
  return current();
}

std::string IndexCursor::at_code_point(std::size_t cp) {
  if (cp < cp_) *this = IndexCursor(text_);
  while (cp_ < cp && byte_ < text_.size()) step();
  return current();
}

}  // namespace ostrel::studio
