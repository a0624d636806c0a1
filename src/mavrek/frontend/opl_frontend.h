// The OPL front end: lexers and parsers for models (.mod) and data (.dat).
//
//     mavrek::OPLLexer lexer;                       // no arguments, no state
//     std::vector<mavrek::Token> toks = lexer.tokenize(code);
//     mavrek::Value ast = mavrek::OPLParser().parse(toks);    // or parse(code)
//     std::vector<mavrek::ModelWarning> skipped;
//     mavrek::Value ast2 = mavrek::OPLParser().parse(code, skipped);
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
// colour from and validate with the same token list. Bytes that are not
// UTF-8 are read inside comments only (a comment in another encoding); the
// COMMENT token's text then has U+FFFD for each of them. The body of an
// `execute [NAME] { ... }` or `main { ... }` block at the top level is a
// script: it is one SCRIPT token, braces included; a lone '|' is a BAR.
//
// Errors (syntax_error.h): OPLLexerError from tokenize(), OPLParserError
// from parse(); both are mavrek::Exception kinds ("SyntaxError") with the
// line in lineno(). Messages say what is wrong and, where a fix is likely,
// end with " Hint: " and the fix. No input crashes, hangs or recurses without
// bound: nesting deeper than kMaxNesting levels, or an expression tree
// deeper than kMaxExpressionDepth (long operator chains), is refused.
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
// Other spellings of the same things give the same nodes:
// - `[I, J]` and `x[i, j]` are `[I][J]` and `x[i][j]`; a dimension may name
//   its index, `[i in I]` (as `[I]`), for a dvar domain to read;
// - a dvar domain `dvar int x[I] in lo..hi;` (also `in (lo..hi)`, `in R`,
//   `infinity`/`maxint` for an open side) appends, after all other constraints,
//   `forall(i in I) { x[i] >= lo; x[i] <= hi; }` (a scalar gets the two
//   constraints alone); unnamed dimensions get iterators named i, j, k, l,
//   i1, ... that no declaration uses; a bound that reads a decision
//   variable is refused;
// - filters after several iterators, `forall(i in I : f, j in J : g)`, are
//   one filter `f && g` (an and/or/conditional part in parentheses);
// - `forall(...) ( c );` is `forall(...) c;`, and `forall(...) lab: { ... }`
//   is `lab: forall(...) { ... }`;
// - `constraint c;` declares a name (no node); `c = ...;` in the
//   constraints, or `c[i] = ...;` inside a forall over i, is `c: ...;`.
// Read past without nodes, each with a ModelWarning: `execute` blocks after
// `subject to`, declarations after it whose value reads decision variables
// (post-processing), and a `main` block that only generates the model,
// solves it once with cplex/cp and prints. An execute block before the
// constraints, and any other main block, are refused.
// Constructs the code generator cannot translate (dexpr uses, min/max
// aggregates, functions other than sqrt/minl/maxl, tuple patterns in
// iterators, `ordered` iterators, `piecewise`, lo <= e <= hi, `in` tests,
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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/frontend/syntax_error.h"
#include "mavrek/frontend/token.h"

namespace mavrek {

// Deepest nesting of parentheses, brackets, subscripts, unary operators,
// sums and forall blocks that the parsers accept.
inline constexpr int kMaxNesting = 200;
// Deepest expression tree the model parser builds: a chain `a + b + ...`
// (or of '*', '&&', '||', ...) nests one level per operator, so a chain
// of more terms than this, counted with the levels around it, is refused
// and every later walk over the tree stays within the stack.
inline constexpr int kMaxExpressionDepth = 3000;

class OPLLexer {
 public:
  OPLLexer() = default;
  // All tokens of a model text, comments included. Throws OPLLexerError.
  std::vector<Token> tokenize(std::string_view code) const;
};

// A part of the model the parser read past because it does not change the
// optimisation problem (a post-processing block or declaration, a main
// block that only solves once): one line naming it, and its line.
struct ModelWarning {
  std::string message;
  std::int64_t lineno = 0;
};

class OPLParser {
 public:
  OPLParser() = default;
  // The model AST from the lexer's tokens (COMMENT tokens are skipped).
  // Throws OPLParserError.
  Value parse(const std::vector<Token>& tokens) const;
  // tokenize() then parse(); throws OPLLexerError or OPLParserError.
  Value parse(std::string_view code) const;
  // As above, with a warning appended to `warnings` for each part skipped.
  Value parse(const std::vector<Token>& tokens, std::vector<ModelWarning>& warnings) const;
  Value parse(std::string_view code, std::vector<ModelWarning>& warnings) const;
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
  // As above; `item_lines` becomes a map from each item's name to the line
  // its name is on, for messages about the item's value.
  Value parse(std::string_view code, Value& item_lines) const;
};

}  // namespace mavrek
