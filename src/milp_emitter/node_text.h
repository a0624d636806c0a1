// Text helpers shared by the generator's source files (the AST's own rules
// are in ast_rules.h).
#pragma once

#include <string>
#include <vector>

#include "mavrek/base/value.h"

namespace milp_emitter {

// A value as plain text: a text as itself, anything else in its str() form.
inline std::string text_of(const mavrek::Value& v) { return v.is_str() ? v.as_str() : v.str(); }

// The lines of a text split at each line feed (a final empty line kept).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The parts joined by `sep`.
inline std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace milp_emitter
