// The character scanner behind both lexers (internal to the front end).
//
// One pass over UTF-8 text that yields one token at a time, so the data
// parser can read a large file without first building the whole token list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mavrek/frontend/token.h"

namespace mavrek::frontend_detail {

enum class LexMode { Model, Data };

// Length of the well-formed UTF-8 sequence at text[pos] (1 to 4), or 0 for
// a byte that does not start one (overlong forms, surrogates, code points
// beyond U+10FFFF and sequences cut short included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept;

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// The lexers' error for a byte that is not UTF-8 outside comments.
[[noreturn]] void invalid_utf8_error(std::string_view text, std::size_t pos, std::int64_t line);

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
  // Consumes one (possibly multi-byte) character inside a string.
  void advance_char();
  // Consumes one character inside a comment, where a byte that is not UTF-8
  // counts as one character (the token's text gets U+FFFD for it).
  void advance_comment_char(bool& repaired);
  std::size_t utf8_length_at(std::size_t pos) const;
  bool lex_comment(Token& out);
  void lex_script(Token& out);
  // Scans one token (comments included) at pos_, which is not white space.
  bool lex_token(Token& out);
  // Follows `execute [NAME] {` and `main {` at the top level of a model.
  void track_script_start(const Token& tok);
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
  // Where the last tokens leave a script block: after `execute` or `main`
  // that starts a statement, and after the name of an execute block, a '{'
  // opens a script block.
  enum class ScriptStart { None, AfterExecute, Ready };
  ScriptStart script_start_ = ScriptStart::None;
  std::string_view script_keyword_;  // "execute" or "main"
  bool statement_start_ = true;      // no token yet, or the last one was ';', '}' or a block
};

}  // namespace mavrek::frontend_detail
