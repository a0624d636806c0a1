// The character scanner behind both lexers (internal to the front end).
//
// One pass over UTF-8 text that yields one token at a time, so the data
// parser can read a large file without first building the whole token list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mavrek/frontend/token.h"

namespace mavrek::frontend_detail {

enum class LexMode { Model, Data };

class Scanner {
 public:
  Scanner(std::string_view text, LexMode mode) : text_(text), mode_(mode) {}

  // Fills `out` with the next token (comments included) and returns true, or
  // returns false at the end of the text. Throws OPLLexerError.
  bool next(Token& out);

  std::int64_t line() const { return line_; }

 private:
  [[noreturn]] void fail(const std::string& message, std::int64_t line) const;
  void skip_space();
  // Consumes one (possibly multi-byte) character inside a string or comment.
  void advance_char();
  std::size_t utf8_length_at(std::size_t pos) const;
  void lex_number();
  void lex_string();
  void lex_word(Token& out);
  void set(Token& out, TokenKind kind, std::size_t start_pos, std::int64_t start_index, std::int64_t start_line) const;
  [[noreturn]] void unexpected_character();

  std::string_view text_;
  LexMode mode_;
  std::size_t pos_ = 0;
  std::int64_t index_ = 0;
  std::int64_t line_ = 1;
};

}  // namespace mavrek::frontend_detail
