#include "mavrek/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, EncodesEveryPaddingLength) {
  // The standard test vectors: no padding, one '=' and two '='.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(mavrek::base64_encode(plain), encoded) << plain;
}

TEST(Base64, EncodesHighBytesAndNulsAsBinary) {
  // Bytes above 0x7f must not sign-extend; embedded NULs are data.
  EXPECT_EQ(mavrek::base64_encode(std::string("\xff\xfe\x00\x80", 4)), "//4AgA==");
  EXPECT_EQ(mavrek::base64_encode(std::string("\xfb\xff", 2)), "+/8=");
}

}  // namespace
