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

}  // namespace
}  // namespace ostrel::studio
