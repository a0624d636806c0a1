/*
 * Builds the token streams both parsers read, and the helpers they share for reading tokens as
 * values. The lexer front ends scan a whole text into a vector that keeps its comment tokens.
 * VectorCursor walks such a vector by pointer, while StreamCursor pulls tokens from a Scanner on
 * demand into a three-slot ring. Both skip COMMENT tokens and end in an END_OF_INPUT token that
 * advance() never moves past. number_value, negated_number_value and string_value turn NUMBER and
 * STRING_LITERAL text into values, and each failure goes through parse_error, which throws
 * OPLParserError with the token's line.
 */
#include "mavrek/frontend/cursor.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "mavrek/frontend/opl_frontend.h"

namespace mavrek {

OPLSyntaxError::OPLSyntaxError(std::string message, std::int64_t lineno) : Exception(std::move(message), lineno) {}
OPLSyntaxError::~OPLSyntaxError() = default;
// Every OPLSyntaxError reports "SyntaxError" as its kind.
const char* OPLSyntaxError::kind() const noexcept { return "SyntaxError"; }
OPLLexerError::~OPLLexerError() = default;
OPLParserError::~OPLParserError() = default;

namespace {

// Scans the code to its end in the given mode. COMMENT tokens stay in the list because the cursors
// skip them themselves.
std::vector<Token> tokenize_all(std::string_view code, frontend_detail::LexMode mode) {
  std::vector<Token> out;
  // Dense model text has about one token per two bytes; reserving that much
  // costs only address space and saves copying the list as it grows.
  out.reserve(code.size() / 2 + 16);
  frontend_detail::Scanner scanner(code, mode);
  Token tok;
  while (scanner.next(tok)) out.push_back(std::move(tok));
  return out;
}

}  // namespace

std::vector<Token> OPLLexer::tokenize(std::string_view code) const {
  return tokenize_all(code, frontend_detail::LexMode::Model);
}

std::vector<Token> OPLDataLexer::tokenize(std::string_view code) const {
  return tokenize_all(code, frontend_detail::LexMode::Data);
}

}  // namespace mavrek

namespace mavrek::frontend_detail {

// Keeps pointers into tokens, so the vector must outlive the cursor and must not change while the
// cursor reads it.
VectorCursor::VectorCursor(const std::vector<Token>& tokens) {
  toks_.reserve(tokens.size());
  for (const Token& t : tokens) {
    if (t.kind != TokenKind::COMMENT) toks_.push_back(&t);
  }
  eof_.kind = TokenKind::END_OF_INPUT;
  eof_.type = token_type_name(TokenKind::END_OF_INPUT);
  // The end token sits just past the last token. Its line adds the newlines inside that token's
  // text, so a multi-line last token puts it on the line where that token ends. With no tokens it
  // keeps Token's defaults.
  if (!tokens.empty()) {
    const Token& last = tokens.back();
    eof_.line = last.line;
    for (char c : last.value) eof_.line += c == '\n' ? 1 : 0;
    eof_.index = last.index + static_cast<std::int64_t>(last.value.size());
    eof_.offset = last.offset + last.value.size();
  }
}

StreamCursor::StreamCursor(std::string_view text, LexMode mode) : scanner_(text, mode) {
  // Fills all three slots up front, so peek(0), peek(1) and peek(2) are valid from the start. A
  // short text fills the remaining slots with END_OF_INPUT.
  for (Token& slot : buf_) fill(slot);
  // Before anything is consumed, prev() gives the first token, as VectorCursor's prev() does.
  prev_ = buf_[0];
}

// Reads past comment tokens. When the scanner runs out, the slot becomes END_OF_INPUT on the
// scanner's current line with empty text.
void StreamCursor::fill(Token& slot) {
  while (scanner_.next(slot)) {
    if (slot.kind != TokenKind::COMMENT) return;
  }
  slot.kind = TokenKind::END_OF_INPUT;
  slot.type = token_type_name(TokenKind::END_OF_INPUT);
  slot.value.clear();
  slot.line = scanner_.line();
}

void StreamCursor::advance() {
  Token& cur = buf_[head_];
  // At the end the cursor stays put, so peek() keeps returning END_OF_INPUT.
  if (cur.kind == TokenKind::END_OF_INPUT) return;
  // Exchanging instead of copying hands the consumed token to prev_, and hands the old prev_'s
  // storage to the slot that fill() then overwrites.
  std::swap(prev_, cur);
  fill(cur);  // the freed slot becomes the third look-ahead token
  head_ = (head_ + 1) % 3;
}

std::string describe(const Token& tok) {
  if (tok.kind == TokenKind::END_OF_INPUT) return "the end of the text";
  std::string text = tok.value;
  if (tok.kind == TokenKind::SUBJECT_TO) return "'subject to'";
  constexpr std::size_t kMax = 40;
  if (text.size() > kMax) {
    std::size_t cut = kMax;
    // Never cut inside a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return "'" + text + "'";
}

void parse_error(const std::string& message, std::int64_t line) { throw OPLParserError(message, line); }

Value number_value(const Token& tok) {
  const std::string& s = tok.value;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // No '.', 'e' or 'E' means an integer: "42" reads as int 42, and "4e2" reads as float 400.0.
  if (s.find_first_of(".eE") == std::string::npos) {
    std::int64_t v = 0;
    const auto res = std::from_chars(first, last, v);
    // Example hint: a 20-digit token starting with 1 is suggested as 1e19 (its first digit, then
    // its length minus one).
    if (res.ec == std::errc::result_out_of_range) {
      parse_error("The integer " + s +
                      " is too large (the largest is 9223372036854775807). "
                      "Hint: write it as a float, e.g. " +
                      s.substr(0, 1) + "e" + std::to_string(s.size() - 1) + ".",
                  tok.line);
    }
    // Any character that from_chars did not consume makes the token malformed.
    if (res.ec != std::errc() || res.ptr != last) {
      parse_error("Malformed number " + describe(tok) + ".", tok.line);
    }
    return Value(v);
  }
  double d = 0.0;
  const auto res = std::from_chars(first, last, d);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow and overflow read the way Python's float() reads them:
    // subnormals and zero, or infinity.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The "C" locale keeps '.' as the decimal point whatever the process locale is. The locale
    // object is made once and kept for the rest of the program.
    d = strtod_l(s.c_str(), nullptr, c_locale);
    return Value(d);
  }
  if (res.ec != std::errc() || res.ptr != last) {
    parse_error("Malformed number " + describe(tok) + ".", tok.line);
  }
  return Value(d);
}

Value negated_number_value(const Token& tok) {
  const std::string& s = tok.value;
  if (s.find_first_of(".eE") == std::string::npos) {
    std::uint64_t magnitude = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // Only 9223372036854775808, one past the largest int64, is taken here, directly as the
    // minimum. Every other magnitude goes through number_value and its errors.
    if (res.ec == std::errc() && res.ptr == s.data() + s.size() &&
        magnitude == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return Value(std::numeric_limits<std::int64_t>::min());
    }
  }
  const Value v = number_value(tok);
  return v.is_int() ? Value(-v.as_int()) : Value(-v.as_float());
}

std::string string_value(const Token& tok) {
  const std::string& s = tok.value;
  std::string out;
  // Fewer than two characters cannot hold both quotes, so the result is empty.
  if (s.size() < 2) return out;
  out.reserve(s.size() - 2);
  // Only the characters between the first and the last one (the quotes) are read.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const char c = s[i];
    // A backslash that is the last character before the closing quote has nothing to escape, so it
    // is copied as written.
    if (c != '\\' || i + 2 >= s.size()) {
      out.push_back(c);
      continue;
    }
    const char e = s[i + 1];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\'': out.push_back('\''); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      // An unknown escape keeps both characters: \q stays \q.
      default:
        out.push_back('\\');
        out.push_back(e);
        break;
    }
    // Steps over the escaped character, which has already been emitted.
    ++i;
  }
  return out;
}

}  // namespace mavrek::frontend_detail
