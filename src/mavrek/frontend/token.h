// Tokens of the OPL model and data lexers.
//
// A token carries its type name (the names the editors colour by), its exact
// source text, and where it starts: `index` counts characters (Unicode code
// points) from the start of the text, `offset` counts bytes of the UTF-8
// text, `line` counts lines from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mavrek {

enum class TokenKind : std::uint8_t {
  // The coloured types, in the colour table's order.
  DVAR,
  INT,
  FLOAT,
  INT_POS,
  FLOAT_POS,
  BOOLEAN,
  BOOLEAN_LITERAL,
  RANGE,
  PARAM,
  SET,
  SUBJECT_TO,
  MINIMIZE,
  MAXIMIZE,
  SUM,
  FORALL,
  IN,
  LE,
  GE,
  EQ,
  NEQ,
  NUMBER,
  NAME,
  ELLIPSIS,
  DOTDOT,
  DOT,
  STRING_LITERAL,
  STRING,
  UMINUS,  // precedence marker only; never produced by the lexers
  TUPLE,
  COMMENT,
  // Uncoloured types the parsers need.
  DEXPR,
  MOD,
  DIV,
  PLUS,
  MINUS,
  TIMES,
  DIVIDE,
  LT,
  GT,
  ASSIGN,
  IMPLIES,
  AND,
  OR,
  NOT,
  QUESTION,
  COLON,
  SEMI,
  COMMA,
  LPAREN,
  RPAREN,
  LBRACKET,
  RBRACKET,
  LBRACE,
  RBRACE,
  HASH_LBRACKET,  // "#[" (data files)
  RBRACKET_HASH,  // "]#" (data files)
  BAR,            // "|" (set comprehensions, read only to be skipped)
  SCRIPT,         // "{ ... }" of an execute or main block, braces included
  END_OF_INPUT,   // parser sentinel; never in a tokenize() result
};

// The type name of a kind, e.g. "INT_POS"; static storage.
std::string_view token_type_name(TokenKind kind) noexcept;

struct Token {
  TokenKind kind = TokenKind::END_OF_INPUT;
  std::string_view type;   // token_type_name(kind)
  std::string value;       // the exact source text of the token
  std::int64_t index = 0;  // character offset of the first character
  std::int64_t line = 1;   // line of the first character, from 1
  std::size_t offset = 0;  // byte offset of the first character
};

}  // namespace mavrek
