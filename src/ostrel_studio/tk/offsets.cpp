/*
 * Builds, in one pass over a UTF-8 text, a sorted list of its valid multi-byte characters and the
 * code point where each line starts, then answers each conversion by a binary search over that
 * list. Between two listed characters every unit is one byte, one code point and one UTF-16 unit,
 * so a result is the nearest earlier entry's end plus the distance past it. Tk positions go
 * through code points: the line comes from the line starts, the column from a UTF-16 difference.
 */
#include "ostrel_studio/tk/offsets.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace ostrel::tk {

std::string TkPosition::index() const { return std::to_string(line) + "." + std::to_string(column); }

// Reads byte(pos) unchecked, so pos must be below s.size(); only continuation bytes are
// bounds-checked. Example: C3 A9 gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xE9, length 2.
char32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t* length) {
  auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0u) == 0x80u; };
  unsigned b0 = byte(pos);
  if (b0 < 0x80) {
    *length = 1;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(pos + 1)) {
    *length = 2;
    return ((b0 & 0x1Fu) << 6) | (byte(pos + 1) & 0x3Fu);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(pos + 1) && cont(pos + 2)) {
    char32_t c = ((b0 & 0x0Fu) << 12) | ((byte(pos + 1) & 0x3Fu) << 6) | (byte(pos + 2) & 0x3Fu);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      *length = 3;
      return c;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(pos + 1) && cont(pos + 2) && cont(pos + 3)) {
    char32_t c = ((b0 & 0x07u) << 18) | ((byte(pos + 1) & 0x3Fu) << 12) | ((byte(pos + 2) & 0x3Fu) << 6) |
                 (byte(pos + 3) & 0x3Fu);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      *length = 4;
      return c;
    }
  }
  *length = 1;
  // Truncated or overlong sequences, surrogates and values above U+10FFFF end here; length 1 makes
  // decoding resume at the next byte.
  return 0xFFFD;
}

TextOffsets::TextOffsets(std::string_view text) {
  bytes_ = text.size();
  line_start_cp_.push_back(0);
  std::size_t pos = 0, u16 = 0, cp = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      // The next line starts after the newline, so "a\nb" records starts {0, 2}.
      if (c == '\n') line_start_cp_.push_back(static_cast<std::uint32_t>(cp + 1));
      ++pos;
      ++u16;
      ++cp;
      continue;
    }
    std::size_t len = 1;
    char32_t ch = decode_utf8(text, pos, &len);
    // Characters above U+FFFF take a surrogate pair, two UTF-16 units.
    std::size_t units = ch >= 0x10000 ? 2 : 1;
    // An invalid byte keeps the 1:1:1 relation and needs no entry.
    if (len > 1) {
      wide_.push_back(Wide{static_cast<std::uint32_t>(cp), static_cast<std::uint32_t>(pos),
                           static_cast<std::uint32_t>(u16), static_cast<std::uint8_t>(len),
                           static_cast<std::uint8_t>(units)});
    }
    ascii_ = false;
    pos += len;
    u16 += units;
    ++cp;
  }
  cps_ = cp;
  u16_ = u16;
}

std::size_t TextOffsets::byte_to_cp(std::size_t byte) const {
  byte = std::min(byte, bytes_);
  auto it = std::upper_bound(wide_.begin(), wide_.end(), byte, [](std::size_t b, const Wide& w) { return b < w.byte; });
  // No multi-byte character starts at or before byte, so every unit so far is equal.
  if (it == wide_.begin()) return byte;
  const Wide& w = *(it - 1);
  if (byte < std::size_t{w.byte} + w.bytes) return w.cp;
  // Example "é!": the entry is cp 0, byte 0, 2 bytes; byte 1 lies inside and gives 0, byte 3 gives
  // 0 + 1 + (3 - 0 - 2) = 2.
  return w.cp + 1 + (byte - w.byte - w.bytes);
}

std::size_t TextOffsets::cp_to_byte(std::size_t cp) const {
  cp = std::min(cp, cps_);
  // lower_bound makes the entry the last one strictly before cp, so a multi-byte cp is reached
  // from the previous entry's end.
  auto it = std::lower_bound(wide_.begin(), wide_.end(), cp, [](const Wide& w, std::size_t c) { return w.cp < c; });
  if (it == wide_.begin()) return cp;
  const Wide& w = *(it - 1);
  return std::size_t{w.byte} + w.bytes + (cp - w.cp - 1);
}

std::size_t TextOffsets::cp_to_utf16(std::size_t cp) const {
  cp = std::min(cp, cps_);
  auto it = std::lower_bound(wide_.begin(), wide_.end(), cp, [](const Wide& w, std::size_t c) { return w.cp < c; });
  if (it == wide_.begin()) return cp;
  const Wide& w = *(it - 1);
  // Example "😀a": the entry has u16 0 and 2 units, so cp 1 maps to 0 + 2 + (1 - 0 - 1) = 2.
  return std::size_t{w.u16} + w.units + (cp - w.cp - 1);
}

std::size_t TextOffsets::utf16_to_cp(std::size_t u16) const {
  u16 = std::min(u16, u16_);
  auto it = std::upper_bound(wide_.begin(), wide_.end(), u16, [](std::size_t u, const Wide& w) { return u < w.u16; });
  if (it == wide_.begin()) return u16;
  const Wide& w = *(it - 1);
  if (u16 < std::size_t{w.u16} + w.units) return w.cp;
  return w.cp + 1 + (u16 - w.u16 - w.units);
}

TkPosition TextOffsets::cp_to_tk(std::size_t cp) const {
  cp = std::min(cp, cps_);
  // The last line start that is <= cp.
  auto it = std::upper_bound(line_start_cp_.begin(), line_start_cp_.end(), cp);
  // Counts the starts not above cp, which is the 1-based line; the first start is 0, so it is at
  // least 1.
  std::size_t line = static_cast<std::size_t>(it - line_start_cp_.begin());
  std::size_t start = line_start_cp_[line - 1];
  return TkPosition{line, cp_to_utf16(cp) - cp_to_utf16(start)};
}

TkPosition TextOffsets::byte_to_tk(std::size_t byte) const { return cp_to_tk(byte_to_cp(byte)); }

std::size_t TextOffsets::tk_to_cp(const TkPosition& pos) const {
  std::size_t line = std::clamp<std::size_t>(pos.line, 1, line_start_cp_.size());
  std::size_t start = line_start_cp_[line - 1];
  // end is the line's newline (next start minus one) or the text end; clamping to it keeps a long
  // column out of the next line.
  std::size_t end = line < line_start_cp_.size() ? line_start_cp_[line] - 1 : cps_;
  std::size_t u16 = std::min(cp_to_utf16(start) + pos.column, cp_to_utf16(end));
  return utf16_to_cp(u16);
}

std::size_t TextOffsets::tk_index_to_cp(std::string_view index) const {
  auto dot = index.find('.');
  if (dot == std::string_view::npos) throw std::invalid_argument("not a line.column index");
  std::size_t line = 0, column = 0;
  auto r1 = std::from_chars(index.data(), index.data() + dot, line);
  auto r2 = std::from_chars(index.data() + dot + 1, index.data() + index.size(), column);
  // The pointer checks make each part consume all its characters, so "1.", ".5" and "1.2.3" are
  // rejected; overflow fails too.
  if (r1.ec != std::errc() || r1.ptr != index.data() + dot || r2.ec != std::errc() ||
      r2.ptr != index.data() + index.size()) {
    throw std::invalid_argument("not a line.column index");
  }
  return tk_to_cp(line, column);
}

std::vector<std::size_t> TextOffsets::bytes_to_cps(const std::vector<std::size_t>& bytes) const {
  std::vector<std::size_t> out;
  out.reserve(bytes.size());
  for (std::size_t b : bytes) out.push_back(byte_to_cp(b));
  return out;
}

std::vector<std::size_t> TextOffsets::cps_to_utf16(const std::vector<std::size_t>& cps) const {
  std::vector<std::size_t> out;
  out.reserve(cps.size());
  for (std::size_t c : cps) out.push_back(cp_to_utf16(c));
  return out;
}

std::vector<std::string> TextOffsets::cps_to_tk_indices(const std::vector<std::size_t>& cps) const {
  std::vector<std::string> out;
  out.reserve(cps.size());
  for (std::size_t c : cps) out.push_back(tk_index(c));
  return out;
}

std::vector<std::string> TextOffsets::bytes_to_tk_indices(const std::vector<std::size_t>& bytes) const {
  std::vector<std::string> out;
  out.reserve(bytes.size());
  for (std::size_t b : bytes) out.push_back(tk_index_from_byte(b));
  return out;
}

}  // namespace ostrel::tk
