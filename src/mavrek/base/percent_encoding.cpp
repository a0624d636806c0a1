/*
 * Percent-encodes text byte by byte: unreserved bytes and bytes listed in keep pass through, and
 * every other byte becomes "%" plus two upper-case hex digits.
 */
#include "mavrek/base/percent_encoding.h"

namespace mavrek {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// Example: "a b/é" with keep "/" gives "a%20b/%C3%A9".
std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace mavrek
