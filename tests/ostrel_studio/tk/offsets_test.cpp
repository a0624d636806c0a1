/*
 * Checks TextOffsets, which maps positions in a UTF-8 string between code points, bytes, UTF-16
 * units and Tk "line.column" indices, whose column counts UTF-16 units from the line's start. Each
 * test builds one table from a string and queries it for mixed widths, positions inside a
 * character or past the end, invalid bytes, whole-text round trips against the bulk forms, and
 * plain ASCII.
 */
#include "ostrel_studio/tk/offsets.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel::tk {
namespace {

// Emoji are built from bytes: Tcl 8.6 itself cannot write them as \U escapes.
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes, 2 UTF-16 units
const std::string kEuro = "\xE2\x82\xAC";      // U+20AC, 3 bytes, 1 unit
const std::string kEAcute = "\xC3\xA9";        // U+00E9, 2 bytes, 1 unit

TEST(TextOffsets, MapsEachCodePointOfMixedText) {
  // a 😀 b \n é € 😀 c
  const std::string text = "a" + kGrin + "b\n" + kEAcute + kEuro + kGrin + "c";
  TextOffsets t(text);
  EXPECT_FALSE(t.ascii());
  EXPECT_EQ(t.code_points(), 8u);
  // Ten units: the eight code points plus one more for each of the two emoji.
  EXPECT_EQ(t.utf16_units(), 10u);
  EXPECT_EQ(t.byte_size(), text.size());
  EXPECT_EQ(t.lines(), 2u);

  struct Case {
    std::size_t cp, byte, u16;
    const char* tk;
  };
  const Case cases[] = {
      {0, 0, 0, "1.0"},  {1, 1, 1, "1.1"},  {2, 5, 3, "1.3"},  // past the emoji
      {3, 6, 4, "1.4"},  {4, 7, 5, "2.0"},  {5, 9, 6, "2.1"},
      {6, 12, 7, "2.2"}, {7, 16, 9, "2.4"}, {8, 17, 10, "2.5"},  // end of text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(t.cp_to_byte(c.cp), c.byte);
    EXPECT_EQ(t.byte_to_cp(c.byte), c.cp);
    EXPECT_EQ(t.cp_to_utf16(c.cp), c.u16);
    EXPECT_EQ(t.utf16_to_cp(c.u16), c.cp);
    EXPECT_EQ(t.tk_index(c.cp), c.tk);
    EXPECT_EQ(t.tk_index_from_byte(c.byte), c.tk);
    EXPECT_EQ(t.tk_index_to_cp(c.tk), c.cp);
  }
}

TEST(TextOffsets, PositionsInsideCharactersAndPastTheEndClamp) {
  const std::string text = "x" + kGrin + "\ny";
  TextOffsets t(text);
  // Bytes inside the emoji belong to it; the low surrogate unit too.
  EXPECT_EQ(t.byte_to_cp(2), 1u);
  EXPECT_EQ(t.byte_to_cp(4), 1u);
  EXPECT_EQ(t.utf16_to_cp(2), 1u);
  // Past the end, past a line end, past the last line.
  EXPECT_EQ(t.cp_to_byte(99), text.size());
  EXPECT_EQ(t.tk_index(99), "2.1");
  EXPECT_EQ(t.tk_to_cp(1, 50), 2u);  // the newline's position
  // A line past the last clamps to the last line, whose column 0 is y at code point 3.
  EXPECT_EQ(t.tk_to_cp(9, 0), 3u);
  // Only numeric line.column indices are parsed; symbolic ones such as end are refused.
  EXPECT_THROW(t.tk_index_to_cp("end"), std::invalid_argument);
  EXPECT_THROW(t.tk_index_to_cp("1.x"), std::invalid_argument);
}

TEST(TextOffsets, InvalidBytesCountAsOneCharacterEach) {
  // The lone 0xFF, and 0xC3 followed by b rather than a continuation byte, each count as one code
  // point and one unit, so the emoji spans columns 4 to 6.
  const std::string text = std::string("a\xFF\xC3") + "b" + kGrin;
  TextOffsets t(text);
  EXPECT_EQ(t.code_points(), 5u);
  EXPECT_EQ(t.utf16_units(), 6u);
  EXPECT_EQ(t.tk_index(4), "1.4");
  EXPECT_EQ(t.tk_index(5), "1.6");
}

TEST(TextOffsets, RoundTripsEveryPositionAndBulkMatchesSingle) {
  std::string text;
  // Every seventh repetition, starting with the first, adds a line break, so the emoji fall on
  // several lines.
  for (int i = 0; i < 50; ++i) text += "ab" + kGrin + kEuro + (i % 7 == 0 ? "\n" : "") + kEAcute;
  TextOffsets t(text);
  std::vector<std::size_t> cps, bytes;
  for (std::size_t cp = 0; cp <= t.code_points(); ++cp) {
    ASSERT_EQ(t.tk_index_to_cp(t.tk_index(cp)), cp);
    ASSERT_EQ(t.byte_to_cp(t.cp_to_byte(cp)), cp);
    ASSERT_EQ(t.utf16_to_cp(t.cp_to_utf16(cp)), cp);
    cps.push_back(cp);
    bytes.push_back(t.cp_to_byte(cp));
  }
  auto indices = t.cps_to_tk_indices(cps);
  auto from_bytes = t.bytes_to_tk_indices(bytes);
  auto back = t.bytes_to_cps(bytes);
  auto u16 = t.cps_to_utf16(cps);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    ASSERT_EQ(indices[i], t.tk_index(cps[i]));
    ASSERT_EQ(from_bytes[i], indices[i]);
    ASSERT_EQ(back[i], cps[i]);
    ASSERT_EQ(u16[i], t.cp_to_utf16(cps[i]));
  }
  EXPECT_EQ(t.utf16_length(2, 1), 2u);  // the emoji
}

TEST(TextOffsets, AsciiTextNeedsNoTables) {
  TextOffsets t("ab\ncd\n");
  EXPECT_TRUE(t.ascii());
  // The trailing newline opens an empty third line, where index 6, the end of the text, lands.
  EXPECT_EQ(t.lines(), 3u);
  EXPECT_EQ(t.tk_index(4), "2.1");
  EXPECT_EQ(t.tk_index(6), "3.0");
  EXPECT_EQ(t.tk_to_cp(2, 9), 5u);
  TextOffsets empty;
  EXPECT_EQ(empty.tk_index(0), "1.0");
}

}  // namespace
}  // namespace ostrel::tk
