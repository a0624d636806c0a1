/*
 * Checks percent_encode byte by byte: unreserved ASCII letters, digits and -._~ pass through,
 * characters listed in the second argument are kept, and every other byte, NUL and non-ASCII
 * included, becomes % and two upper-case hex digits.
 */
#include "mavrek/base/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace mavrek {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedAndListedCharacters) {
  struct Case {
    std::string text, keep, encoded;
  };
  for (const Case& c : {
           Case{"", "", ""},
           Case{"AZaz09-._~", "", "AZaz09-._~"},
           Case{"a b&c=d/e?f#g+h%i", "", "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25i"},
           Case{"/a b/x.html", "/", "/a%20b/x.html"},
           Case{"models/gemini:pro", "", "models%2Fgemini%3Apro"},
           Case{"caf\xc3\xa9 \xf0\x9f\x98\x80", "", "caf%C3%A9%20%F0%9F%98%80"},  // byte by byte, upper-case hex
           Case{std::string("a\0b\x7f\xff", 5), "", "a%00b%7F%FF"},
       }) {
    EXPECT_EQ(percent_encode(c.text, c.keep), c.encoded) << c.text;
  }
}

}  // namespace
}  // namespace mavrek
