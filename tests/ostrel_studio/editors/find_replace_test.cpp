// Find and Replace on plain text: a literal search, the default, takes the
// characters of regular expressions as they are typed.
#include "ostrel_studio/editors/find_replace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrel::studio {
namespace {

using ::testing::ElementsAre;

TEST(FindReplace, ReplaceAllTakesTheFindTextLiterallyUnlessItIsARegex) {
  const std::string text = "x[1] = X[1] + x1 + x[11] + x.1";
  struct Case {
    const char* name;
    std::string find;
    FindOptions opts;
    std::string replacement;
    std::string result;
  };
  const Case cases[] = {
      {"literal, any case (the default)", "x[1]", {}, "y", "y = y + x1 + x[11] + x.1"},
      {"literal, exact case", "x[1]", {.case_sensitive = true}, "y", "y = X[1] + x1 + x[11] + x.1"},
      {"literal dot, replacement as typed", "x.1", {}, R"($\1)", R"(x[1] = X[1] + x1 + x[11] + $\1)"},
      {"regex, any case", R"(x\[(1)\])", {.regex = true}, R"(x_\1)", "x_1 = x_1 + x1 + x[11] + x.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_all_text(text, c.find, c.replacement, c.opts), c.result) << c.name;
  // Find marks what Replace All replaces.
  EXPECT_THAT(collect_matches(text, "x[1]", {}), ElementsAre(Span{0, 4}, Span{7, 11}));
}

// Next's match from a code point: literal occurrences start at or after it,
// may overlap the last one and wrap to the top; a regex does not wrap. Spans
// count code points, so one past an emoji ends right after it.
TEST(FindReplace, NextMatchStartsAtTheGivenPoint) {
  const std::string rocket = "\xF0\x9F\x9A\x80";  // U+1F680
  const std::string data = "S = {\"rocket " + rocket + "\", \"plain\"};";
  struct Case {
    const char* name;
    std::string text, find;
    std::size_t from;
    FindOptions opts;
    std::optional<Span> found;
  };
  const Case cases[] = {
      {"at the point", "cost cost", "cost", 0, {}, Span{0, 4}},
      {"after the point", "cost cost", "cost", 1, {}, Span{5, 9}},
      {"wraps to the top", "cost cost", "cost", 6, {}, Span{0, 4}},
      {"overlapping the last one", "aaa", "aa", 1, {}, Span{1, 3}},
      {"any case", "x COST", "cost", 0, {}, Span{2, 6}},
      {"exact case skips other cases", "COST cost", "cost", 0, {.case_sensitive = true}, Span{5, 9}},
      {"exact case wraps", "cost COST", "cost", 2, {.case_sensitive = true}, Span{0, 4}},
      {"none", "cost", "price", 0, {}, std::nullopt},
      {"an emoji, any case", data, rocket, 0, {}, Span{13, 14}},
      {"an emoji, exact case", data, rocket, 0, {.case_sensitive = true}, Span{13, 14}},
      {"a text ending in an emoji", data, "et " + rocket, 0, {}, Span{10, 14}},
      {"after an emoji", "// x " + rocket + " cost\nx " + rocket + " cost", "cost", 8, {}, Span{16, 20}},
      {"regex past the point", "ab ab", "a.", 1, {.regex = true}, Span{3, 5}},
      {"regex does not wrap", "ab ab", "a.", 4, {.regex = true}, std::nullopt},
      {"a literal's dot is a dot", "ab a.", "a.", 0, {}, Span{3, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(next_match(c.text, c.find, c.from, c.opts), c.found) << c.name;
  EXPECT_THROW(next_match("x", "(", 0, {.regex = true}), RegexError);
}

// A match shown earlier is still one only while a search with the find text
// and options as they stand, from its start, finds exactly it.
TEST(FindReplace, AShownMatchIsStillOneOnlyForTheFindTextAsItStands) {
  const std::string text = "Value = [1];\nWeight = [2];";
  struct Case {
    const char* name;
    std::string find;
    Span span;
    FindOptions opts;
    bool still;
  };
  const Case cases[] = {
      {"the same text", "Value", {0, 5}, {}, true},
      {"another case", "value", {0, 5}, {}, true},
      {"past the first occurrence", " = [", {19, 23}, {}, true},
      {"exact case now", "value", {0, 5}, {.case_sensitive = true}, false},
      {"another text", "Weight", {0, 5}, {}, false},
      {"a shorter text", "Val", {0, 5}, {}, false},
      {"emptied", "", {0, 5}, {}, false},
      {"a regex", "W\\w+", {13, 19}, {.regex = true}, true},
      {"a regex finding more", "W.*", {13, 19}, {.regex = true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(still_a_match(text, c.find, c.span, c.opts), c.still) << c.name;
  EXPECT_THROW(still_a_match(text, "(", {0, 5}, {.regex = true}), RegexError);
}

}  // namespace
}  // namespace ostrel::studio
