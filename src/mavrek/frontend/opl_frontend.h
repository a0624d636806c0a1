// The OPL front end: lexers and parsers for models (.mod) and data (.dat).
//
//     mavrek::OPLLexer lexer;                       // no arguments, no state
//     std::vector<mavrek::Token> toks = lexer.tokenize(code);
//     mavrek::Value ast = mavrek::OPLParser().parse(toks);    // or parse(code)
//
//     mavrek::OPLDataLexer dlexer;
//     auto dtoks = dlexer.tokenize(dat);
//     mavrek::Value data = mavrek::OPLDataParser().parse(dtoks, &dlexer);
//     mavrek::Value data2 = mavrek::OPLDataParser().parse(dat);  // streams; large files
//
// Tokens (token.h): `type` is the token-type name ("DVAR", "NAME", "COMMENT",
// ...), `value` the exact source text, `index` the offset in characters
// (code points, not bytes), `line` the line from 1. The model lexer returns
// comments as COMMENT tokens and the parsers skip them, so the editors can
// colour from and validate with the same token list.
//
// Errors (syntax_error.h): OPLLexerError from tokenize(), OPLParserError
// from parse(); both are mavrek::Exception kinds ("SyntaxError") with the
// line in lineno(). Messages say what is wrong and, where a fix is likely,
// end with " Hint: " and the fix. No input crashes, hangs or recurses without
// bound: nesting deeper than kMaxNesting levels is refused.
//
// The model AST (a mavrek::Value map tree) has the node shapes the code
// generator reads:
//   {"type": "model", "declarations": [...], "objective": {...},
//    "constraints": [...]}
// - every node map has "type" first; every source occurrence is a fresh
//   object; numbers keep int/float as written; booleans are real booleans;
//   texts are raw (no quotes, escapes resolved);
// - declarations carry "lineno"; dvar kinds alone carry "var_type";
// - a [R] dimension over a declared range R carries deep copies of R's
//   "start"/"end"; [S] over a set is "named_set_dimension";
// - comparisons are "constraint" nodes as statements and at the top of an
//   implication side, and "binop" nodes with "sem_type": "boolean" anywhere
//   else; boolean literals carry "sem_type": "boolean"; names of iterators
//   over a tuple set, and elements of tuple arrays, carry the tuple type's
//   name in "sem_type";
// - a unary minus on a number literal is folded into a negative number;
//   parentheses are kept ("parenthesized_expression") except inside range
//   bounds; mod / div are binops "%" / "//";
// - subscripts: identifiers "name_reference_index", numbers
//   "number_literal_index", strings "string_literal", t.f
//   "field_access_index", <..> "tuple_literal" (ordinary nodes inside),
//   nested x[y[i]] an ordinary "indexed_name";
// - a label "cap:" on a statement is "label" at the top level; inside a
//   forall (or on a forall) the statements get "label_template"
//   {"name", "iterators": all enclosing forall iterators, outermost first};
// - initialisers in the model are folded into plain values (lists, tuples
//   for <...>), as the data parser gives them.
// Constructs the code generator cannot translate (dexpr uses, min/max
// aggregates, dvar domains, functions other than sqrt/minl/maxl, tuple
// patterns in iterators, lo <= e <= hi, `in` tests, execute blocks,
// `using CP;`, non-literal initialisers, logical statements other than
// comparisons and implications, ...) are refused with a message that names
// the construct and its line. Names that the generated script also uses
// (`model`, `lambda`, ...) are accepted: the generator renames them.
//
// The data map (OPLDataParser) is an insertion-ordered map from item name to
// value: numbers, texts, booleans, lists for [...] and {...}, tuples for
// <...>, maps for #[k: v]#, and {"type": "range_data", "start", "end"} for
// a..b. A name defined twice, or a key given twice in one #[...]#, is an
// error.
#pragma once

#include <string_view>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/frontend/syntax_error.h"
#include "mavrek/frontend/token.h"

namespace mavrek {

// Deepest nesting of parentheses, brackets, subscripts, unary operators,
// sums and forall blocks that the parsers accept.
inline constexpr int kMaxNesting = 200;

class OPLLexer {
 public:
  OPLLexer() = default;
  // All tokens of a model text, comments included. Throws OPLLexerError.
  std::vector<Token> tokenize(std::string_view code) const;
};

class OPLParser {
 public:
  OPLParser() = default;
  // The model AST from the lexer's tokens (COMMENT tokens are skipped).
  // Throws OPLParserError.
  Value parse(const std::vector<Token>& tokens) const;
  // tokenize() then parse(); throws OPLLexerError or OPLParserError.
  Value parse(std::string_view code) const;
};

class OPLDataLexer {
 public:
  OPLDataLexer() = default;
  // All tokens of a data text, comments included. Throws OPLLexerError.
  std::vector<Token> tokenize(std::string_view code) const;
};

class OPLDataParser {
 public:
  OPLDataParser() = default;
  // The data map from the data lexer's tokens. `lexer` is accepted for the
  // editors' calling convention and not needed. Throws OPLParserError.
  Value parse(const std::vector<Token>& tokens, const OPLDataLexer* lexer = nullptr) const;
  // Lexes and parses in one pass without storing the token list (for large
  // files). Throws OPLLexerError or OPLParserError.
  Value parse(std::string_view code) const;
};

}  // namespace mavrek
