// Percent-encoding (RFC 3986), for text that goes into a URL: a query value,
// a path segment, a file path.
#pragma once

#include <string>
#include <string_view>

namespace mavrek {

// Every byte but the unreserved characters (ASCII letters and digits, "-",
// ".", "_", "~") and those listed in `keep` becomes "%XX" with upper-case
// hex digits; UTF-8 text is encoded byte by byte. `keep` "/" keeps a path's
// separators.
std::string percent_encode(std::string_view text, std::string_view keep = {});

}  // namespace mavrek
