// Python's splitlines and the ndiff-style line diff: a table of cases, and a
// randomised check of the properties every diff must keep.
#include "ostrel_studio/sessions/line_diff.h"

#include <gtest/gtest.h>

#include <random>

#include "ostrel_studio/layout/appearance.h"
#include "ostrel_studio/editors/syntax_status.h"

using namespace ostrel::studio;

namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, KnowsEveryLineBoundaryAsACodePoint) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"a\xc2\x85"
       "b\xe2\x80\xa8"
       "c\xe2\x80\xa9"
       "d",
       {"a", "b", "c", "d"}},
      // 0x85 as the tail of "Å" and "ą" is no line break.
      {"\xc3\x85\xc4\x85\n\xc3\x85", {"\xc3\x85\xc4\x85", "\xc3\x85"}},
      {"  trailing  \n\tx", {"  trailing  ", "\tx"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
  // A stray byte is no break either.
  EXPECT_EQ(split_lines("a\x85"
                        "b"),
            Lines{"a\x85"
                  "b"});
}

std::vector<std::string> render(const std::vector<DiffLine>& diff) {
  std::vector<std::string> out;
  for (const auto& d : diff) out.push_back(std::string(diff_code(d.kind)) + d.text);
  return out;
}

TEST(LineDiff, Table) {
  struct Case {
    std::string original, revised;
    Lines expected;
  } cases[] = {
      {"a\nb\n", "a\nb\n", {"  a", "  b"}},
      {"", "", {}},
      {"", "x\ny", {"+ x", "+ y"}},
      {"x\ny", "", {"- x", "- y"}},
      {"a\nb\nc", "a\nB\nc", {"  a", "- b", "+ B", "  c"}},
      {"a \nb", "a\nb", {"- a ", "+ a", "  b"}},
      {"a\r\nb\r\n", "a\nb", {"  a", "  b"}},
      {"\xc3\x85se\n\xc4\x85", "\xc3\x85se\n\xc4\x85\nz", {"  \xc3\x85se", "  \xc4\x85", "+ z"}},
      {"a\vb\fc",
       "a\xe2\x80\xa8"
       "b\nc",
       {"  a", "  b", "  c"}},
      // A replaced block: every removed line before every added one.
      {"k\no1\no2\nk2", "k\nn1\nn2\nn3\nk2", {"  k", "- o1", "- o2", "+ n1", "+ n2", "+ n3", "  k2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(diff_lines(split_lines(c.original), split_lines(c.revised))), c.expected)
        << c.original << " | " << c.revised;
  }
}

// Every original line once (common or removed), every revised line once
// (common or added), both in order; the common lines match; no line is
// removed right after an added one within a gap.
void check_properties(const Lines& a, const Lines& b, const std::vector<DiffLine>& diff) {
  std::size_t i = 0, j = 0, common = 0;
  bool added_in_gap = false;
  for (const DiffLine& d : diff) {
    switch (d.kind) {
      case DiffKind::Common:
        ASSERT_LT(i, a.size());
        ASSERT_LT(j, b.size());
        ASSERT_EQ(a[i], d.text);
        ASSERT_EQ(b[j], d.text);
        ++i, ++j, ++common;
        added_in_gap = false;
        break;
      case DiffKind::Removed:
        ASSERT_FALSE(added_in_gap);
        ASSERT_LT(i, a.size());
        ASSERT_EQ(a[i++], d.text);
        break;
      case DiffKind::Added:
        ASSERT_LT(j, b.size());
        ASSERT_EQ(b[j++], d.text);
        added_in_gap = true;
        break;
    }
  }
  ASSERT_EQ(i, a.size());
  ASSERT_EQ(j, b.size());
}

// Longest common subsequence length, by the textbook table (small inputs).
std::size_t lcs_length(const Lines& a, const Lines& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

TEST(LineDiff, RandomTextsKeepTheProperties) {
  std::mt19937 rng(20240501);
  for (int round = 0; round < 400; ++round) {
    auto make = [&](int alphabet) {
      Lines lines(rng() % 30);
      for (auto& line : lines) line = std::string(1, static_cast<char>('a' + rng() % alphabet));
      return lines;
    };
    int alphabet = 2 + static_cast<int>(rng() % 6);
    Lines a = make(alphabet), b = make(alphabet);
    auto diff = diff_lines(a, b);
    check_properties(a, b, diff);
    // Small texts get a minimal diff: as many common lines as can be.
    std::size_t common = 0;
    for (const auto& d : diff) common += d.kind == DiffKind::Common;
    EXPECT_EQ(common, lcs_length(a, b));
  }
}

TEST(LineDiff, LargeShuffledTextsKeepTheProperties) {
  // Past the point where the search settles for a near-minimal answer.
  std::mt19937 rng(7);
  Lines a(6000);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = "line " + std::to_string(i % 1500);
  Lines b = a;
  std::shuffle(b.begin(), b.end(), rng);
  check_properties(a, b, diff_lines(a, b));
  Lines reversed(a.rbegin(), a.rend());
  check_properties(a, reversed, diff_lines(a, reversed));
}

TEST(DiffPalette, DarkOnlyForExactlyDarkly) {
  EXPECT_EQ(&diff_palette_for("darkly"), &dark_diff_palette());
  for (const char* other : {"flatly", "Darkly", "", "darkly "})
    EXPECT_EQ(&diff_palette_for(other), &light_diff_palette());
  const DiffPalette& dark = dark_diff_palette();
  EXPECT_EQ(
      (std::vector<std::string_view>{dark.bg, dark.fg, dark.header_fg, dark.add_bg, dark.add_fg, dark.remove_bg,
                                     dark.remove_fg}),
      (std::vector<std::string_view>{"#1f2329", "#e6edf3", "#8b949e", "#12261b", "#7ee787", "#30151b", "#ffa198"}));
  const DiffPalette& light = light_diff_palette();
  EXPECT_EQ(
      (std::vector<std::string_view>{light.bg, light.fg, light.header_fg, light.add_bg, light.add_fg, light.remove_bg,
                                     light.remove_fg}),
      (std::vector<std::string_view>{"#ffffff", "#24292f", "#57606a", "#e6ffec", "#1a7f37", "#ffebe9", "#cf222e"}));
}

}  // namespace
