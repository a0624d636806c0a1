// Token cursors and literal helpers shared by the model and data parsers
// (internal to the front end).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/frontend/node_kinds.h"
#include "mavrek/frontend/scanner.h"
#include "mavrek/frontend/syntax_error.h"
#include "mavrek/frontend/token.h"

namespace mavrek::frontend_detail {

// Reads a token list, skipping comments; past the end it yields an
// END_OF_INPUT token on the last token's line.
class VectorCursor {
 public:
  explicit VectorCursor(const std::vector<Token>& tokens);
  const Token& peek(std::size_t k = 0) const { return pos_ + k < toks_.size() ? *toks_[pos_ + k] : eof_; }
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

// The value of a NUMBER token written after a unary minus, negated. The
// integer 9223372036854775808 reads here as the most negative 64-bit integer,
// which has no positive counterpart; any other int beyond 64 bits throws as
// number_value does.
Value negated_number_value(const Token& tok);

// The text of a STRING_LITERAL token without its quotes, escapes resolved
// (\" \\ \n \t \r \'; any other backslash is kept as written).
std::string string_value(const Token& tok);

[[noreturn]] void parse_error(const std::string& message, std::int64_t line);

// "binop"_v: a text value made once per literal and then shared, so the
// keys and fixed texts of the many nodes of a large model cost no
// allocation.
template <std::size_t N>
struct Lit {
  char s[N];
  constexpr Lit(const char (&a)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = a[i];
  }
};
template <Lit L>
const Value& operator""_v() {
  static const Value v(std::string_view(L.s, sizeof(L.s) - 1));
  return v;
}

// The text value of a node kind (ast::k...), shared like "..."_v.
template <const std::string_view& Kind>
const Value& kind_v() {
  static const Value v(Kind);
  return v;
}

// A value for a node entry.
struct Arg {
  Value v;
  Arg(const Value& x) : v(x) {}
  Arg(Value&& x) : v(std::move(x)) {}
  Arg(const std::string& s) : v(s) {}
  Arg(const char*) = delete;  // use "text"_v (a literal would turn into a bool)
  Arg(bool b) : v(b) {}
  Arg(std::int64_t i) : v(i) {}
};

inline Value::Entry entry(const Value& key, Arg value) { return {key, std::move(value.v)}; }

// Builds a node map from entries in order.
inline Value node(std::initializer_list<std::pair<const Value&, Arg>> entries) {
  std::vector<Value::Entry> list;
  list.reserve(entries.size());
  for (const auto& [k, a] : entries) list.emplace_back(k, a.v);
  return Value::map(std::move(list));
}
inline Value node(std::vector<Value::Entry> entries) { return Value::map(std::move(entries)); }

}  // namespace mavrek::frontend_detail
