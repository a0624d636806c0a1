// Token cursors and literal helpers shared by the model and data parsers
// (internal to the front end).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/frontend/scanner.h"
#include "mavrek/frontend/syntax_error.h"
#include "mavrek/frontend/token.h"

namespace mavrek::frontend_detail {

// Reads a token list, skipping comments; past the end it yields an
// END_OF_INPUT token on the last token's line.
class VectorCursor {
 public:
  explicit VectorCursor(const std::vector<Token>& tokens);
  const Token& peek(std::size_t k = 0) const {
    return pos_ + k < toks_.size() ? *toks_[pos_ + k] : eof_;
  }
  void advance() {
    if (pos_ < toks_.size()) ++pos_;
  }
  // The token consumed last (the first token before anything is consumed).
  const Token& prev() const { return pos_ > 0 ? *toks_[pos_ - 1] : peek(); }

 private:
  std::vector<const Token*> toks_;
  std::size_t pos_ = 0;
  Token eof_;
};

// Pulls tokens from the scanner as the parser needs them (two tokens of
// look-ahead), so a large text is never held as a token list.
class StreamCursor {
 public:
  StreamCursor(std::string_view text, LexMode mode);
  const Token& peek(std::size_t k = 0) const { return buf_[(head_ + k) % 3]; }
  void advance();
  const Token& prev() const { return prev_; }

 private:
  void fill(Token& slot);
  Scanner scanner_;
  Token buf_[3];
  std::size_t head_ = 0;
  Token prev_;
};

// How a token reads in a message: 'text', or "the end of the text".
std::string describe(const Token& tok);

// The value of a NUMBER token: int when written without point or exponent,
// float otherwise. Throws OPLParserError for an int beyond 64 bits.
Value number_value(const Token& tok);

// The text of a STRING_LITERAL token without its quotes, escapes resolved
// (\" \\ \n \t \r \'; any other backslash is kept as written).
std::string string_value(const Token& tok);

[[noreturn]] void parse_error(const std::string& message, std::int64_t line);

// Builds a node map from entries in order.
inline Value node(std::vector<Value::Entry> entries) { return Value::map(std::move(entries)); }

}  // namespace mavrek::frontend_detail
