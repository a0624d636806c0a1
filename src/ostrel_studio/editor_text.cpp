#include "ostrel_studio/editor_text.h"

#include "ostrel_studio/tk/offsets.h"

namespace ostrel::studio {

std::string index_from_pos(std::string_view utf8, long long pos) {
  tk::TextOffsets t(utf8);
  std::size_t p = pos < 0 ? 0 : static_cast<std::size_t>(pos);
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

}  // namespace ostrel::studio
