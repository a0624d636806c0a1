// Checks shared by the front-end fuzz targets.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "mavrek/frontend/opl_frontend.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what) {
  __builtin_printf("invariant broken: %s\n", what);
  std::abort();
}

// Every token is its own text at its offset, except a comment or script
// block that held bytes that are not UTF-8 (each read as U+FFFD); offsets,
// character indices and lines only grow.
inline void check_tokens(const std::string& text, const std::vector<mavrek::Token>& tokens) {
  std::size_t last_offset = 0;
  std::int64_t last_index = -1;
  std::int64_t last_line = 1;
  for (const mavrek::Token& t : tokens) {
    if (t.value.empty()) fail("empty token");
    const bool exact = text.compare(t.offset, t.value.size(), t.value) == 0;
    const bool repaired = (t.kind == mavrek::TokenKind::COMMENT || t.kind == mavrek::TokenKind::SCRIPT) &&
                          t.value.find("\xEF\xBF\xBD") != std::string::npos;
    if (!exact && !repaired) fail("value differs from the text");
    if (t.index <= last_index || t.offset < last_offset || t.line < last_line) fail("order");
    if (t.type != mavrek::token_type_name(t.kind)) fail("type name");
    last_offset = exact ? t.offset + t.value.size() : t.offset + 1;
    last_index = t.index;
    last_line = t.line;
  }
}

// Syntax errors are the expected outcome of most inputs; they must carry a
// line and a message. Any other exception escapes and is reported.
inline void check_error(const mavrek::OPLSyntaxError& e) {
  if (!e.lineno() || *e.lineno() < 1) fail("error without a line");
  if (e.message().empty()) fail("error without a message");
}

}  // namespace fuzz
