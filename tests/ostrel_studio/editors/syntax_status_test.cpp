/*
 * Tests the helpers that turn lexer and parser errors into the editor's status text, and the
 * helpers that map text positions to the widget's "line.column" indices. Error text keeps only the
 * first line of a message, strip_hint cuts a trailing "Hint:" clause, and syntax_readout chooses
 * between a stored message and a generic one from the marked error lines. The EditorText tests
 * cover position conversion, chunked tagging, a forward-walking index cursor and the diff between
 * tag ranges already in place and those wanted.
 */
#include <gtest/gtest.h>

#include "ostrel_studio/editors/editor_text.h"
#include "ostrel_studio/editors/syntax_status.h"

using namespace ostrel::studio;

TEST(SyntaxStatus, ErrorMessages) {
  EXPECT_EQ(syntax_error_message("Lexer Error on line ", 3, "bad char\nmore"), "Lexer Error on line 3: bad char");
  EXPECT_EQ(syntax_error_message("Parser Error on line ", std::nullopt, "x"), "Parser Error on line 1: x");
  EXPECT_EQ(syntax_error_message("Parser Error on line ", 2, ""), "Parser Error on line 2: Unknown syntax error");
  // Only an empty message gets the "Unknown syntax error" text; one that starts with a line break
  // keeps its empty first line.
  EXPECT_EQ(syntax_error_message("Parser Error on line ", 2, "\nx"), "Parser Error on line 2: ");
  // Every line boundary of Python's splitlines cuts, not only "\n".
  for (const char* brk : {"\r", "\v", "\f", "\x1c", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
    EXPECT_EQ(first_message_line(std::string("ab") + brk + "cd"), "ab");
}

TEST(SyntaxStatus, StripHint) {
  using O = std::optional<std::string>;
  struct Case {
    O in;
    O out;
  };
  // Only the last "Hint:" is cut, with the whitespace before it, so "a\nHint: b Hint: c" keeps
  // "a\nHint: b"; a hint with nothing before it is left whole.
  for (const Case& c : std::vector<Case>{{"  msg \t", "msg"},
                                         {"msg  Hint: do x", "msg"},
                                         {"msg\nHint: do x", "msg"},
                                         {"a\nHint: b Hint: c", "a\nHint: b"},
                                         {"Hint: x", "Hint: x"},
                                         {std::nullopt, std::nullopt},
                                         {"", ""}}) {
    EXPECT_EQ(strip_hint(c.in), c.out) << c.in.value_or("<none>");
  }
}

TEST(SyntaxStatus, ReadoutTable) {
  const std::string msg5 = "Parser Error on line 5: unexpected ';' Hint: remove it";
  struct Case {
    long long caret;
    std::vector<long long> lines;
    std::optional<std::string> stored;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {1, {}, msg5, "Syntax OK"},  // no mark: OK whatever is stored
           {5, {5}, msg5, "Parser Error on line 5: unexpected ';'"},
           {9, {5}, msg5, "Parser Error on line 5: unexpected ';'"},  // first marked line
           {2, {5}, std::nullopt, "Syntax Error on line 5"},
           {2, {5}, "", "Syntax Error on line 5"},
           {1, {7}, msg5, "Syntax Error on line 7"},                            // mark moved
           {1, {1}, "Lexer Error on line 12: x", "Lexer Error on line 12: x"},  // "line 1" quirk
           {8, {7, 8}, "Parser Error on line 8: y", "Parser Error on line 8: y"},
       }) {
    EXPECT_EQ(syntax_readout(c.caret, c.lines, c.stored), c.out);
  }
  // Indices come as start/end pairs; each line number before the dot is taken once, so 10.0 and
  // 10.5 give a single 10.
  EXPECT_EQ(error_lines_from_ranges({"7.0", "8.3", "10.0", "10.5"}), (std::vector<long long>{7, 8, 10}));
  long long line = 0;
  EXPECT_EQ(caret_readout("12.4", &line), "Ln 12, Col 4");
  EXPECT_EQ(line, 12);
  EXPECT_EQ(caret_readout("end"), "Ln 1, Col 0");
}

TEST(EditorText, IndexFromPosAndChunks) {
  // Positions count code points and are clamped, so 10 in "abc" ends at 1.3 and -1 gives 1.0.
  EXPECT_EQ(index_from_pos("ab\ncd", 4), "2.1");
  EXPECT_EQ(index_from_pos("abc", 10), "1.3");
  EXPECT_EQ(index_from_pos("abc", -1), "1.0");
  // An emoji takes two Tk columns; an accented letter one.
  EXPECT_EQ(index_from_pos("\xf0\x9f\x98\x80x\xc3\xa9y", 3), "1.4");

  std::vector<std::string> idx(5000, "1.0");
  std::vector<std::size_t> calls;
  // 5000 indices are passed in slices of at most 2000: 2000, 2000 and then the 1000 left.
  add_tag_in_chunks(idx, [&](auto b, auto e) { calls.push_back(static_cast<std::size_t>(e - b)); });
  EXPECT_EQ(calls, (std::vector<std::size_t>{2000, 2000, 1000}));
}

TEST(EditorText, IndexCursorWalksWideCharactersAndLines) {
  const std::string text =
      "a\xf0\x9f\x98\x80"
      "b\n\xc3\xa9x\n";
  // Each cursor only walks forward, so one per unit: code point 2 is byte 5 (a, then the four-byte
  // emoji), and a past-the-end position clamps to 3.0.
  IndexCursor by_cp(text), by_byte(text);
  struct Case {
    std::size_t cp, byte;
    const char* index;
  };
  for (const Case& c : std::vector<Case>{{0, 0, "1.0"},
                                         {2, 5, "1.3"},
                                         {3, 6, "1.4"},
                                         {4, 7, "2.0"},
                                         {5, 9, "2.1"},
                                         {7, 11, "3.0"},
                                         {99, 99, "3.0"}}) {
    EXPECT_EQ(by_cp.at_code_point(c.cp), c.index) << c.cp;
    EXPECT_EQ(by_byte.at_byte(c.byte), c.index) << c.byte;
  }
  EXPECT_EQ(by_cp.at_code_point(1), "1.1");  // going back starts over
}

TEST(EditorText, TagRangeDiffKeepsOnlyRangesAlreadyInPlace) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    V current, wanted, remove, add;
  };
  // Wanted ranges are merged and sorted first; any current range not matched exactly is removed
  // and the wanted one re-added, so a grown range is redone whole.
  for (const Case& c : std::vector<Case>{
           {"unchanged", {"1.0", "1.2", "2.3", "2.5"}, {"1.0", "1.2", "2.3", "2.5"}, {}, {}},
           {"one range moved",
            {"1.0", "1.2", "2.3", "2.5"},
            {"1.0", "1.2", "2.4", "2.6"},
            {"2.3", "2.5"},
            {"2.4", "2.6"}},
           {"grown at the end", {"1.0", "1.2"}, {"1.0", "1.3"}, {"1.0", "1.2"}, {"1.0", "1.3"}},
           {"gone and new", {"1.0", "1.2"}, {"3.0", "3.1"}, {"1.0", "1.2"}, {"3.0", "3.1"}},
           // The widget merges touching and overlapping ranges; so must the wanted side.
           {"touching merge", {"1.0", "1.4"}, {"1.0", "1.2", "1.2", "1.4"}, {}, {}},
           {"overlap, unsorted", {"1.0", "1.5"}, {"1.3", "1.5", "1.0", "1.4"}, {}, {}},
           {"contained", {"1.0", "1.5"}, {"1.0", "1.5", "1.1", "1.2"}, {}, {}},
           {"empty ranges add nothing", {}, {"1.2", "1.2", "1.4", "1.3"}, {}, {}},
           {"line 10 after line 9", {"9.0", "9.1", "10.0", "10.1"}, {"10.0", "10.1", "9.0", "9.1"}, {}, {}},
           {"all gone", {"1.0", "1.2", "4.0", "4.1"}, {}, {"1.0", "1.2", "4.0", "4.1"}, {}},
           // Other index forms are not compared: everything is redone.
           {"other index form", {"2.0", "2.4"}, {"2.0", "2.end"}, {"2.0", "2.4"}, {"2.0", "2.end"}},
       }) {
    TagRangeDiff d = diff_tag_ranges(c.current, c.wanted);
    EXPECT_EQ(d.remove, c.remove) << c.what;
    EXPECT_EQ(d.add, c.add) << c.what;
  }
}
