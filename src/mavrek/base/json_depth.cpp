#include "mavrek/base/json_depth.h"

#include <algorithm>

namespace mavrek {
namespace {

// Walks the text once; returns the deepest level seen, or limit + 1 as soon
// as the level passes `limit`.
std::size_t scan_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text) { return scan_depth(text, static_cast<std::size_t>(-1)); }

bool json_nests_deeper_than(std::string_view text, std::size_t limit) { return scan_depth(text, limit) > limit; }

}  // namespace mavrek
