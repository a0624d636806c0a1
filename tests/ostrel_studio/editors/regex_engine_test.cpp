#include <gtest/gtest.h>

#include "ostrel_studio/editors/regex_engine.h"

using namespace ostrel::studio;

namespace {
std::vector<std::pair<std::size_t, std::size_t>> spans(const Regex& r, std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (auto m : r.find_all(s)) out.emplace_back(m.start, m.end);
  return out;
}
}  // namespace

// Expected values are what Python's re module gives for the same calls.
TEST(RegexEngine, PythonSubstitutionTable) {
  struct Case {
    const char* pattern;
    const char* tmpl;
    const char* subject;
    const char* expect;
  };
  for (const Case& c : std::vector<Case>{
           {"(a)(b)?", R"([\1|\2])", "ab a", "[a|b] [a|]"},          // unmatched group -> ""
           {R"((?P<w>\w+))", R"(<\g<w>>)", "hi you", "<hi> <you>"},  // named group
           {"(x)", R"(\g<0>\g<1>\101)", "x", "xxA"},                 // whole match, octal
           {"x", R"(\n\t\\)", "x", "\n\t\\"},
           {"x", R"(\&)", "x", "\\&"},       // unknown non-letter escape kept
           {"x*", "-", "abxd", "-a-b--d-"},  // empty matches next to others
           {R"(\w+)", "#", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 x", "#\xf0\x9f\x98\x80 #"},
       }) {
    EXPECT_EQ(Regex(c.pattern).sub(c.tmpl, c.subject), c.expect) << c.pattern << " / " << c.tmpl;
  }
  for (const char* bad : {R"(\q)", R"(\2)", "\\", R"(\g<nope>)", R"(\g<1)"})
    EXPECT_THROW(Regex("(x)").sub(bad, "x"), RegexError) << bad;
  EXPECT_THROW(Regex("("), RegexError);
}

TEST(RegexEngine, MatchesAndOptions) {
  using V = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(spans(Regex(R"(\b|a)"), "ab"), (V{{0, 0}, {0, 1}, {2, 2}}));
  EXPECT_EQ(spans(Regex("\xc3\x89", {.caseless = true}), "\xc3\xa9\xc3\x89"), (V{{0, 2}, {2, 4}}));
  EXPECT_TRUE(spans(Regex("\xc3\x89"), "\xc3\xa9").empty());
  // Literal patterns: no character is special.
  EXPECT_EQ(Regex("a.(", {.caseless = true, .literal = true}).sub_literal(R"(\1)", "A.( ab( a.("), R"(\1 ab( \1)");
  // First match only.
  EXPECT_EQ(Regex("o").sub("0", "foo boo", 1), "f0o boo");
  // Unicode digits and word boundaries, as in Python.
  EXPECT_EQ(spans(Regex(R"(\d+(\.\d+)?)"), "x1 3. .5 1e5"), (V{{1, 2}, {3, 4}, {7, 8}, {9, 10}, {11, 12}}));
  EXPECT_EQ(spans(Regex(R"(\bparam\b)"), "param Param params x.param"), (V{{0, 5}, {21, 26}}));
}

TEST(RegexEngine, GroupSpansAndSearch) {
  using Span = std::optional<RegexMatch>;
  auto pairs = [](const std::vector<RegexGroupMatch>& ms) {
    std::vector<std::vector<std::pair<long, long>>> out;  // (-1, -1) for a group that took no part
    for (const auto& m : ms) {
      out.emplace_back();
      for (const Span& s : m.spans) out.back().emplace_back(s ? long(s->start) : -1, s ? long(s->end) : -1);
    }
    return out;
  };
  using P = std::vector<std::vector<std::pair<long, long>>>;
  // Python: [[m.span(g) for g in range(3)] for m in re.finditer(r"(a)|(b)", "ab")]
  EXPECT_EQ(pairs(Regex("(a)|(b)").find_all_groups("ab")), (P{{{0, 1}, {0, 1}, {-1, -1}}, {{1, 2}, {-1, -1}, {1, 2}}}));
  // Byte offsets in UTF-8; a lazy group stops at the first "]".
  EXPECT_EQ(pairs(Regex("\xc3\xa9(\\[.*?\\])").find_all_groups("x\xc3\xa9[1][2]")), (P{{{1, 6}, {3, 6}}}));
  EXPECT_TRUE(Regex("x").find_all_groups("abc").empty());
  auto first = Regex(R"(\bn\s*(=|\[))").search("nn = 1; n[1] = 2; n = 3");
  ASSERT_TRUE(first);
  EXPECT_EQ(std::make_pair(first->start, first->end), std::make_pair(std::size_t{8}, std::size_t{10}));
  EXPECT_FALSE(Regex(R"(\bn\s*=)").search("nn = 1"));
}
