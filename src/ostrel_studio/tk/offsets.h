#pragma once
// Offsets between UTF-8 bytes, code points and Tk's text indices.
//
// Tk 8.6 counts text columns in UTF-16 units (a character above U+FFFF is
// two columns), the lexer counts code points and PCRE2 counts bytes. One
// TextOffsets table, built once per text snapshot, converts between all of
// them in O(log n) per query, n being the number of non-ASCII characters
// (ASCII texts need no table at all).
//
// Invalid UTF-8 bytes count as one code point and one UTF-16 unit each
// (they are shown as U+FFFD by the editors). Offsets past the end clamp to
// the end. No Tk needed: usable from any thread and in plain unit tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tk {

struct TkPosition {
  std::size_t line = 1;       // 1-based, as in Tk
  std::size_t column = 0;     // UTF-16 units from the line start
  std::string index() const;  // "line.column"
  bool operator==(const TkPosition&) const = default;
};

class TextOffsets {
 public:
  TextOffsets() : TextOffsets(std::string_view{}) {}
  explicit TextOffsets(std::string_view utf8);

  std::size_t byte_size() const { return bytes_; }
  std::size_t code_points() const { return cps_; }
  std::size_t utf16_units() const { return u16_; }
  std::size_t lines() const { return line_start_cp_.size(); }
  bool ascii() const { return ascii_; }

  // Single conversions. A byte offset inside a multi-byte character maps
  // to that character's start.
  std::size_t byte_to_cp(std::size_t byte) const;
  std::size_t cp_to_byte(std::size_t cp) const;
  std::size_t cp_to_utf16(std::size_t cp) const;
  std::size_t utf16_to_cp(std::size_t u16) const;  // inside a pair -> the pair's character

  // Tk positions.
  TkPosition cp_to_tk(std::size_t cp) const;
  TkPosition byte_to_tk(std::size_t byte) const;
  std::string tk_index(std::size_t cp) const { return cp_to_tk(cp).index(); }
  std::string tk_index_from_byte(std::size_t byte) const { return byte_to_tk(byte).index(); }
  // From a Tk position (a column past the line end clamps to the line end).
  std::size_t tk_to_cp(const TkPosition& pos) const;
  std::size_t tk_to_cp(std::size_t line, std::size_t column) const { return tk_to_cp(TkPosition{line, column}); }
  // Parses "line.column" (numeric form only); throws std::invalid_argument.
  std::size_t tk_index_to_cp(std::string_view index) const;

  // Length helpers: the UTF-16 length of the code points [cp, cp + count).
  std::size_t utf16_length(std::size_t cp, std::size_t count) const {
    return cp_to_utf16(cp + count) - cp_to_utf16(cp);
  }

  // Bulk forms for match lists and token streams.
  std::vector<std::size_t> bytes_to_cps(const std::vector<std::size_t>& bytes) const;
  std::vector<std::size_t> cps_to_utf16(const std::vector<std::size_t>& cps) const;
  std::vector<std::string> cps_to_tk_indices(const std::vector<std::size_t>& cps) const;
  std::vector<std::string> bytes_to_tk_indices(const std::vector<std::size_t>& bytes) const;

 private:
  // Every multi-byte character, in text order: where it starts in each
  // unit and how long it is. Between two of them everything is one byte,
  // one code point and one UTF-16 unit, so a binary search over this list
  // answers every conversion. Model texts are mostly ASCII, so it is small.
  struct Wide {
    std::uint32_t cp, byte, u16;
    std::uint8_t bytes, units;
  };
  std::size_t bytes_ = 0, cps_ = 0, u16_ = 0;
  bool ascii_ = true;
  std::vector<Wide> wide_;
  std::vector<std::uint32_t> line_start_cp_;  // code point where each line starts
};

// Decodes one code point (invalid bytes give U+FFFD and length 1).
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t* length);

}  // namespace ostrel::tk
