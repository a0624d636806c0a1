/*
 * Turns OPL model or data text into tokens one at a time: next() skips white space, then either
 * hands a top-level script block to scan_script_block or lexes one token, and set() fills the
 * Token from the source bytes. Three counters move together through every step: pos_ is the byte
 * offset, index_ the code-point offset and line_ the line from 1, so each branch that moves pos_
 * must move index_ and line_ to match. mode_ picks the model or data keyword set and the few
 * tokens that exist in one mode only. track_script_start() carries a small state across tokens so
 * that a '{' after `execute [NAME]` or `main` at a statement start becomes one SCRIPT token.
 * Malformed input ends in an OPLLexerError that carries the line.
 */
#include "mavrek/frontend/scanner.h"

#include <array>
#include <cstdio>
#include <string>

#include "mavrek/frontend/script_block.h"
#include "mavrek/frontend/syntax_error.h"

namespace mavrek {

// The name is looked up by the enum's numeric value, so entry i must name the kind whose value is
// i; the static_assert checks only that the counts agree, not the order.
std::string_view token_type_name(TokenKind kind) noexcept {
  static constexpr std::array<std::string_view, 59> kNames = {
      "DVAR",
      "INT",
      "FLOAT",
      "INT_POS",
      "FLOAT_POS",
      "BOOLEAN",
      "BOOLEAN_LITERAL",
      "RANGE",
      "PARAM",
      "SET",
      "SUBJECT_TO",
      "MINIMIZE",
      "MAXIMIZE",
      "SUM",
      "FORALL",
      "IN",
      "LE",
      "GE",
      "EQ",
      "NEQ",
      "NUMBER",
      "NAME",
      "ELLIPSIS",
      "DOTDOT",
      "DOT",
      "STRING_LITERAL",
      "STRING",
      "UMINUS",
      "TUPLE",
      "COMMENT",
      "DEXPR",
      "MOD",
      "DIV",
      "PLUS",
      "MINUS",
      "TIMES",
      "DIVIDE",
      "LT",
      "GT",
      "ASSIGN",
      "IMPLIES",
      "AND",
      "OR",
      "NOT",
      "QUESTION",
      "COLON",
      "SEMI",
      "COMMA",
      "LPAREN",
      "RPAREN",
      "LBRACKET",
      "RBRACKET",
      "LBRACE",
      "RBRACE",
      "HASH_LBRACKET",
      "RBRACKET_HASH",
      "BAR",
      "SCRIPT",
      "END_OF_INPUT",
  };
  static_assert(kNames.size() == static_cast<std::size_t>(TokenKind::END_OF_INPUT) + 1);
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace mavrek

namespace mavrek::frontend_detail {

namespace {

// Only ASCII letters, digits and '_' form words; any byte from 0x80 up is neither, so a non-ASCII
// letter in code reaches unexpected_character().
bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Switching on the length first keeps each word to a few comparisons; any word not listed,
// including `execute`, `main` and `subject`, comes back as NAME and is handled by the callers.
TokenKind model_keyword(std::string_view w) {
  switch (w.size()) {
    case 2:
      if (w == "in") return TokenKind::IN;
      break;
    case 3:
      if (w == "int") return TokenKind::INT;
      if (w == "sum") return TokenKind::SUM;
      if (w == "set") return TokenKind::SET;
      if (w == "mod") return TokenKind::MOD;
      if (w == "div") return TokenKind::DIV;
      break;
    case 4:
      if (w == "dvar") return TokenKind::DVAR;
      if (w == "true") return TokenKind::BOOLEAN_LITERAL;
      break;
    case 5:
      if (w == "float") return TokenKind::FLOAT;
      if (w == "false") return TokenKind::BOOLEAN_LITERAL;
      if (w == "range") return TokenKind::RANGE;
      if (w == "param") return TokenKind::PARAM;
      if (w == "tuple") return TokenKind::TUPLE;
      if (w == "dexpr") return TokenKind::DEXPR;
      break;
    case 6:
      if (w == "forall") return TokenKind::FORALL;
      if (w == "string") return TokenKind::STRING;
      break;
    case 7:
      if (w == "boolean") return TokenKind::BOOLEAN;
      break;
    case 8:
      if (w == "minimize") return TokenKind::MINIMIZE;
      if (w == "maximize") return TokenKind::MAXIMIZE;
      break;
    default: break;
  }
  return TokenKind::NAME;
}

// The data text knows only these four words; every other word, model keywords included, is a NAME.
TokenKind data_keyword(std::string_view w) {
  if (w == "true" || w == "false") return TokenKind::BOOLEAN_LITERAL;
  if (w == "param") return TokenKind::PARAM;
  if (w == "set") return TokenKind::SET;
  return TokenKind::NAME;
}

// Formats one byte as "0x" and two upper-case hex digits, e.g. 0xFF; eight chars hold those four
// and the terminator.
std::string hex_byte(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", c);
  return buf;
}

}  // namespace

void Scanner::fail(const std::string& message, std::int64_t line) const { throw OPLLexerError(message, line); }

// Returns the byte length (1 to 4) of a well-formed UTF-8 sequence starting at pos, or 0 if the
// bytes there are not one; pos must be inside text. Lead bytes 0xC0, 0xC1 and 0xF5 up, a stray
// continuation byte, or a sequence cut off by the end all give 0. Example: E2 82 AC builds cp 0x2,
// then 0x82, then 0x20AC and returns 3.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(text[pos + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

// Each byte that does not start a valid sequence becomes one U+FFFD and the scan moves on by a
// single byte, so a cut-off E2 82 turns into two replacement characters; valid sequences are
// copied unchanged. This matches advance_comment_char(), which counts each bad byte as one
// character.
std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = utf8_sequence_length(text, pos);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

// Always throws. When a valid lead byte's sequence would pass the end of the text and every byte
// after it is a continuation byte, the text was cut mid-character (E2 82 at the end: 3 bytes
// needed, 2 left) and gets its own message; every other case names the byte.
void invalid_utf8_error(std::string_view text, std::size_t pos, std::int64_t line) {
  const auto c = static_cast<unsigned char>(text[pos]);
  const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (c >= 0xC2 && c <= 0xF4 && pos + need > text.size()) {
    bool continuations = true;
    for (std::size_t k = pos + 1; k < text.size(); ++k) continuations &= (text[k] & 0xC0) == 0x80;
    if (continuations) throw OPLLexerError("The text ends in the middle of a UTF-8 character.", line);
  }
  throw OPLLexerError("Line " + std::to_string(line) + " holds a byte that is not valid UTF-8 (" + hex_byte(c) +
                          "). Hint: save the file as UTF-8; text in another encoding is read only inside comments.",
                      line);
}

// The strict form used for code and strings: a byte that is not valid UTF-8 stops lexing with the
// current line.
std::size_t Scanner::utf8_length_at(std::size_t pos) const {
  const std::size_t len = utf8_sequence_length(text_, pos);
  if (len == 0) invalid_utf8_error(text_, pos, line_);
  return len;
}

// Moves over one code point, so index_ grows by one while pos_ grows by 1 to 4 bytes; the newline
// test reads the byte before moving, which works because '\n' is always a single byte.
void Scanner::advance_char() {
  const char c = text_[pos_];
  if (c == '\n') ++line_;
  pos_ += utf8_length_at(pos_);
  ++index_;
}

// Lenient twin of advance_char() for comments: a bad byte is stepped over alone and counted as one
// character, which keeps index_ in step with the single U+FFFD that replace_invalid_utf8() puts in
// its place; `repaired` tells the caller to rewrite the token's text.
void Scanner::advance_comment_char(bool& repaired) {
  const char c = text_[pos_];
  if (c == '\n') ++line_;
  const std::size_t len = utf8_sequence_length(text_, pos_);
  repaired |= len == 0;
  pos_ += len == 0 ? 1 : len;
  ++index_;
}

// Only ASCII white space is skipped, one byte and one character each; anything else, comments
// included, is left for lex_token().
void Scanner::skip_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++pos_;
      ++index_;
    } else if (c == '\n') {
      ++pos_;
      ++index_;
      ++line_;
    } else if (pos_ == 0 && text_.substr(0, 3) == "\xEF\xBB\xBF") {
      // A byte-order mark at the very start is not part of the text.
      pos_ = 3;
      // The mark is one code point in three bytes, so index_ becomes 1 and later indexes stay
      // code-point offsets into the whole text. This branch is reached only when the first byte is
      // not white space.
      index_ = 1;
    } else {
      return;
    }
  }
}

// Callers must already have moved pos_, index_ and line_ past the token; set() only copies the
// source bytes from start_pos to pos_, so a string keeps its quotes and escapes and a SUBJECT_TO
// keeps the white space between its words. offset is the byte offset, index the character offset.
void Scanner::set(Token& out, TokenKind kind, std::size_t start_pos, std::int64_t start_index,
                  std::int64_t start_line) const {
  out.kind = kind;
  out.type = token_type_name(kind);
  out.value.assign(text_.data() + start_pos, pos_ - start_pos);
  out.index = start_index;
  out.line = start_line;
  out.offset = start_pos;
}

// Moves pos_ only; the caller adds the length to index_, which holds because a number is all
// ASCII.
void Scanner::lex_number() {
  // digits [. digits] [e [+-] digits], or . digits [...]; never takes the
  // first point of "1..5".
  while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '.' && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == '.')) {
    ++pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  // The exponent is taken only if a digit follows 'e' and its optional sign: in "3e" or "3e+x" the
  // number is "3" and the 'e' starts a word.
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    std::size_t p = pos_ + 1;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
    if (p < text_.size() && is_digit(text_[p])) {
      pos_ = p;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
  }
}

// Moves pos_ and index_ past the closing quote; the caller sets the token. An end of line or of
// text before the closing quote is an error reported at the opening line.
void Scanner::lex_string() {
  const std::int64_t start_line = line_;
  ++pos_;  // opening quote
  ++index_;
  while (true) {
    if (pos_ >= text_.size() || text_[pos_] == '\n') {
      fail("Unterminated string literal. Hint: close the string with '\"' on the same line.", start_line);
    }
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      ++index_;
      return;
    }
    // A backslash and the code point after it are consumed together, so \" does not close the
    // string; a backslash before a newline or at the very end is read as an ordinary character,
    // and the next check then reports the string unterminated.
    if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n') {
      ++pos_;
      ++index_;
    }
    // advance_char() is strict, so bytes that are not UTF-8 inside a string are an error, unlike
    // in comments.
    advance_char();
  }
}

void Scanner::lex_word(Token& out) {
  const std::size_t start = pos_;
  const std::int64_t start_index = index_;
  const std::int64_t start_line = line_;
  while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
  const std::string_view word = text_.substr(start, pos_ - start);
  index_ += static_cast<std::int64_t>(word.size());
  if (mode_ == LexMode::Data) {
    set(out, data_keyword(word), start, start_index, start_line);
    return;
  }
  TokenKind kind = model_keyword(word);
  // The '+' joins only when it touches the word: `int+` is INT_POS, `int +` is INT then PLUS.
  if ((kind == TokenKind::INT || kind == TokenKind::FLOAT) && pos_ < text_.size() && text_[pos_] == '+') {
    ++pos_;
    ++index_;
    kind = kind == TokenKind::INT ? TokenKind::INT_POS : TokenKind::FLOAT_POS;
  } else if (word == "subject") {
    // "subject to" is one token, whatever white space separates the words.
    std::size_t p = pos_;
    std::int64_t lines = 0;
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\r' || text_[p] == '\n' ||
                                text_[p] == '\f' || text_[p] == '\v')) {
      if (text_[p] == '\n') ++lines;
      ++p;
    }
    // At least one white-space character must separate the words and `to` must end there: `subject
    // tox` stays a NAME, and a comment between the words also leaves `subject` a NAME since only
    // white space is skipped. The token's line is that of `subject`, while line_ moves on by the
    // newlines crossed.
    if (p > pos_ && text_.substr(p, 2) == "to" && !(p + 2 < text_.size() && is_ident_char(text_[p + 2]))) {
      index_ += static_cast<std::int64_t>(p + 2 - pos_);
      line_ += lines;
      pos_ = p + 2;
      kind = TokenKind::SUBJECT_TO;
    }
  }
  set(out, kind, start, start_index, start_line);
}

// Always throws. utf8_length_at() runs first, so a byte that is not valid UTF-8 gets that message
// instead of this one.
void Scanner::unexpected_character() {
  const auto c = static_cast<unsigned char>(text_[pos_]);
  const std::size_t len = utf8_length_at(pos_);
  const std::string ch(text_.substr(pos_, len));
  std::string message;
  if (c < 0x20 || c == 0x7F) {
    message = "Unexpected control character " + hex_byte(c) + ".";
  } else {
    message = "Unexpected character '" + ch + "'";
    if (c >= 0x80) {
      // Rebuilds the code point from the already validated sequence to show it, e.g. C3 A9 gives
      // 0x03 << 6 | 0x29 = U+00E9.
      std::uint32_t cp = 0;
      const unsigned char lead_mask = len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07;
      cp = c & lead_mask;
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (text_[pos_ + k] & 0x3F);
      char buf[16];
      std::snprintf(buf, sizeof buf, " (U+%04X)", static_cast<unsigned>(cp));
      message += buf;
    }
    message += ".";
  }
  switch (c) {
    case '\'': message += " Hint: write strings between double quotes, e.g. \"abc\"."; break;
    case '&': message += " Hint: write '&&' for logical and."; break;
    case '|': message += " Hint: write '||' for logical or."; break;
    case '%': message += " Hint: write 'mod' for the remainder, e.g. i mod 2."; break;
    // A lone '#' is an error in both modes, but the hint fits only the model; likewise the '|'
    // hint is reached only in data mode, since the model lexes a lone '|' as BAR.
    case '#':
      if (mode_ == LexMode::Model) {
        message += " Hint: '#[ ... ]#' arrays belong in the data file.";
      }
      break;
    default: break;
  }
  fail(message, line_);
}

// Returns false at the end of the text with `out` untouched. skip_space() runs first, so white
// space between `main` and its brace does not stop the script.
bool Scanner::next(Token& out) {
  skip_space();
  if (pos_ >= text_.size()) return false;
  if (script_start_ != ScriptStart::None && text_[pos_] == '{') {
    lex_script(out);
  } else {
    lex_token(out);
  }
  // Comments leave the script state as it is, so `execute // note` on one line and '{' on the next
  // still open a script.
  if (out.kind != TokenKind::COMMENT) track_script_start(out);
  return true;
}

// After `execute` the state is AfterExecute, which already lets a '{' start a script and moves to
// Ready on one NAME; after `main` it is Ready at once. Any other token resets it, so in `execute a
// b {` the brace is an LBRACE. A keyword counts only where statement_start_ is set, which after a
// token means that token was ';', '}' or a SCRIPT.
void Scanner::track_script_start(const Token& tok) {
  const bool keyword = mode_ == LexMode::Model && tok.kind == TokenKind::NAME && statement_start_ &&
                       (tok.value == "execute" || tok.value == "main");
  if (keyword) {
    script_keyword_ = tok.value == "execute" ? "execute" : "main";
    script_start_ = tok.value == "execute" ? ScriptStart::AfterExecute : ScriptStart::Ready;
  } else if (script_start_ == ScriptStart::AfterExecute && tok.kind == TokenKind::NAME) {
    script_start_ = ScriptStart::Ready;
  } else {
    script_start_ = ScriptStart::None;
  }
  statement_start_ = tok.kind == TokenKind::SEMI || tok.kind == TokenKind::RBRACE || tok.kind == TokenKind::SCRIPT;
}

void Scanner::lex_script(Token& out) {
  const std::size_t start = pos_;
  const std::int64_t start_index = index_;
  const std::int64_t start_line = line_;
  // The block scanner finds the end of the script; its end byte, character count and end line
  // replace the three counters so they stay in step, and `repaired` tells whether bad bytes must
  // be rewritten as in comments.
  const ScriptBlock block = scan_script_block(text_, pos_, line_, script_keyword_);
  pos_ = block.end;
  index_ += block.chars;
  line_ = block.end_line;
  set(out, TokenKind::SCRIPT, start, start_index, start_line);
  if (block.repaired) out.value = replace_invalid_utf8(out.value);
}

bool Scanner::lex_comment(Token& out) {
  const std::size_t start = pos_;
  const std::int64_t start_index = index_;
  const std::int64_t start_line = line_;
  bool repaired = false;
  if (text_[pos_ + 1] == '/') {
    while (pos_ < text_.size() && text_[pos_] != '\n') advance_comment_char(repaired);
  } else {
    pos_ += 2;
    index_ += 2;
    while (true) {
      if (pos_ >= text_.size()) {
        fail(
            "Unterminated comment: '/*' without a closing '*/'. Hint: close the comment "
            "with '*/'.",
            start_line);
      }
      if (text_[pos_] == '*' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        pos_ += 2;
        index_ += 2;
        break;
      }
      advance_comment_char(repaired);
    }
  }
  set(out, TokenKind::COMMENT, start, start_index, start_line);
  if (repaired) out.value = replace_invalid_utf8(out.value);
  return true;
}

bool Scanner::lex_token(Token& out) {
  const std::size_t start = pos_;
  const std::int64_t start_index = index_;
  const std::int64_t start_line = line_;
  const auto c = static_cast<unsigned char>(text_[pos_]);
  // peek() returns '\0' past the end, which matches no case, so the two- and three-character tests
  // need no bounds checks.
  const auto peek = [&](std::size_t k) -> char { return pos_ + k < text_.size() ? text_[pos_ + k] : '\0'; };
  // Every punctuation token is ASCII, so its byte length is also its character count.
  const auto punct = [&](TokenKind kind, std::size_t len) {
    pos_ += len;
    index_ += static_cast<std::int64_t>(len);
    set(out, kind, start, start_index, start_line);
    return true;
  };

  if (is_ident_start(c)) {
    lex_word(out);
    return true;
  }
  // ".5" is a number, but "..5" is DOTDOT then the number 5 because the second character of ".."
  // is not a digit.
  if (is_digit(c) || (c == '.' && is_digit(static_cast<unsigned char>(peek(1))))) {
    lex_number();
    index_ += static_cast<std::int64_t>(pos_ - start);
    set(out, TokenKind::NUMBER, start, start_index, start_line);
    return true;
  }
  switch (c) {
    case '"':
      lex_string();
      set(out, TokenKind::STRING_LITERAL, start, start_index, start_line);
      return true;
    case '/':
      if (peek(1) == '/' || peek(1) == '*') return lex_comment(out);
      return punct(TokenKind::DIVIDE, 1);
    case '.':
      // The longest form is tried first, so "..." is one ELLIPSIS rather than DOTDOT and DOT.
      if (peek(1) == '.' && peek(2) == '.') return punct(TokenKind::ELLIPSIS, 3);
      if (peek(1) == '.') return punct(TokenKind::DOTDOT, 2);
      return punct(TokenKind::DOT, 1);
    case '<':
      if (peek(1) == '=') return punct(TokenKind::LE, 2);
      return punct(TokenKind::LT, 1);
    case '>':
      if (peek(1) == '=') return punct(TokenKind::GE, 2);
      return punct(TokenKind::GT, 1);
    case '=':
      if (peek(1) == '=') return punct(TokenKind::EQ, 2);
      if (peek(1) == '>') return punct(TokenKind::IMPLIES, 2);
      return punct(TokenKind::ASSIGN, 1);
    case '!':
      if (peek(1) == '=') return punct(TokenKind::NEQ, 2);
      return punct(TokenKind::NOT, 1);
    case '&':
      if (peek(1) == '&') return punct(TokenKind::AND, 2);
      break;
    case '|':
      if (peek(1) == '|') return punct(TokenKind::OR, 2);
      if (mode_ == LexMode::Model) return punct(TokenKind::BAR, 1);
      break;
    case '+': return punct(TokenKind::PLUS, 1);
    case '-': return punct(TokenKind::MINUS, 1);
    case '*': return punct(TokenKind::TIMES, 1);
    case '?': return punct(TokenKind::QUESTION, 1);
    case ':': return punct(TokenKind::COLON, 1);
    case ';': return punct(TokenKind::SEMI, 1);
    case ',': return punct(TokenKind::COMMA, 1);
    case '(': return punct(TokenKind::LPAREN, 1);
    case ')': return punct(TokenKind::RPAREN, 1);
    case '[': return punct(TokenKind::LBRACKET, 1);
    case ']':
      // "]#" and "#[" are single tokens only in data; in a model "]#" is RBRACKET and then an
      // error at '#'.
      if (mode_ == LexMode::Data && peek(1) == '#') return punct(TokenKind::RBRACKET_HASH, 2);
      return punct(TokenKind::RBRACKET, 1);
    case '{': return punct(TokenKind::LBRACE, 1);
    case '}': return punct(TokenKind::RBRACE, 1);
    case '#':
      if (mode_ == LexMode::Data && peek(1) == '[') return punct(TokenKind::HASH_LBRACKET, 2);
      break;
    default: break;
  }
  // A lone '&', a lone '|' in data, a lone '#', and every other byte with no case, non-ASCII ones
  // included, end here with an error.
  unexpected_character();
}

}  // namespace mavrek::frontend_detail
