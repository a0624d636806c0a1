// Token types, texts and offsets of the model and data lexers, and their
// errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavrek/frontend/opl_frontend.h"

namespace {

using mavrek::OPLDataLexer;
using mavrek::OPLLexer;
using mavrek::Token;

// "TYPE:value TYPE:value ..." for compact expectations.
std::string summary(const std::vector<Token>& toks) {
  // Tokens are joined by single spaces with no trailing separator, so an empty token list gives an
  // empty string. Values keep their raw text, so multi-line comments and script blocks carry their
  // newlines into the summary.
  std::string out;
  for (const Token& t : toks) {
    if (!out.empty()) out += ' ';
    out += std::string(t.type) + ":" + t.value;
  }
  return out;
}

struct TokCase {
  const char* text;
  const char* expected;
};

// Worth noting: "3e" lexes as the number 3 followed by the name e, because an exponent needs
// digits. "2." is still a number. "subject to" becomes one token across any whitespace, but
// "subject top" stays two names. 'execute' and 'main' start a SCRIPT token only at the start of a
// statement, not after 'tuple' or '='.
TEST(ModelLexer, TokenTypesAndTexts) {
  const TokCase cases[] = {
      {"dvar int int+ float float+ boolean true false range param set",
       "DVAR:dvar INT:int INT_POS:int+ FLOAT:float FLOAT_POS:float+ BOOLEAN:boolean "
       "BOOLEAN_LITERAL:true BOOLEAN_LITERAL:false RANGE:range PARAM:param SET:set"},
      {"minimize maximize sum forall in string tuple dexpr mod div",
       "MINIMIZE:minimize MAXIMIZE:maximize SUM:sum FORALL:forall IN:in STRING:string "
       "TUPLE:tuple DEXPR:dexpr MOD:mod DIV:div"},
      {"<= >= == != < > => && || ! = + - * / ? : ; , ( ) [ ] { }",
       "LE:<= GE:>= EQ:== NEQ:!= LT:< GT:> IMPLIES:=> AND:&& OR:|| NOT:! ASSIGN:= PLUS:+ "
       "MINUS:- TIMES:* DIVIDE:/ QUESTION:? COLON:: SEMI:; COMMA:, LPAREN:( RPAREN:) "
       "LBRACKET:[ RBRACKET:] LBRACE:{ RBRACE:}"},
      // Numbers: the first point of 1..5 is never part of a float.
      {"1..5 1.5 2. .5 1e-3 2E+4 3e x1 n..m = ...",
       "NUMBER:1 DOTDOT:.. NUMBER:5 NUMBER:1.5 NUMBER:2. NUMBER:.5 NUMBER:1e-3 NUMBER:2E+4 "
       "NUMBER:3 NAME:e NAME:x1 NAME:n DOTDOT:.. NAME:m ASSIGN:= ELLIPSIS:..."},
      {"t.f intx int_ subjects to", "NAME:t DOT:. NAME:f NAME:intx NAME:int_ NAME:subjects NAME:to"},
      {"subject to{", "SUBJECT_TO:subject to LBRACE:{"},
      {"subject\n  to", "SUBJECT_TO:subject\n  to"},
      {"subject top", "NAME:subject NAME:top"},
      {"a // line\nb /* block\n */ c", "NAME:a COMMENT:// line NAME:b COMMENT:/* block\n */ NAME:c"},
      {R"(s = "a\"b\\";)", R"(NAME:s ASSIGN:= STRING_LITERAL:"a\"b\\" SEMI:;)"},
      {"{i | i in S}", "LBRACE:{ NAME:i BAR:| NAME:i IN:in NAME:S RBRACE:}"},
      // Script blocks at the start of a statement are one token each; their
      // strings and comments may hold braces.
      {"int n;\nexecute SHOW { a = '}'; /* } */ if (b) { c(); } }\nmain {}",
       "INT:int NAME:n SEMI:; NAME:execute NAME:SHOW SCRIPT:{ a = '}'; /* } */ if (b) { c(); } } NAME:main "
       "SCRIPT:{}"},
      {"tuple execute { int a; } x = main {",
       "TUPLE:tuple NAME:execute LBRACE:{ INT:int NAME:a SEMI:; RBRACE:} NAME:x ASSIGN:= NAME:main LBRACE:{"},
      {"", ""},
  };
  for (const TokCase& c : cases) {
    EXPECT_EQ(summary(OPLLexer().tokenize(c.text)), c.expected) << c.text;
  }
}

// index counts characters, but offset counts bytes. é and ü take 2 bytes each and 😀 takes 4, which
// adds 5 bytes in all. So y sits at character 17 but at byte 22.
TEST(ModelLexer, OffsetsCountCharactersNotBytes) {
  // s(0) =(2) "é😀"(4..7) ;(8) x(10) // ü(12..15) \n y(17)
  const std::string text = "s = \"é😀\"; x // ü\ny";
  const auto toks = OPLLexer().tokenize(text);
  ASSERT_EQ(toks.size(), 7u);
  const std::int64_t index[] = {0, 2, 4, 8, 10, 12, 17};
  const std::int64_t line[] = {1, 1, 1, 1, 1, 1, 2};
  for (std::size_t k = 0; k < toks.size(); ++k) {
    EXPECT_EQ(toks[k].index, index[k]) << k;
    EXPECT_EQ(toks[k].line, line[k]) << k;
    // offset and value.size() are both byte counts, so the substring of the original text must
    // reproduce each token's text exactly.
    EXPECT_EQ(text.substr(toks[k].offset, toks[k].value.size()), toks[k].value) << k;
  }
  EXPECT_EQ(toks[2].value, "\"é😀\"");
  EXPECT_EQ(toks[5].value, "// ü");
  EXPECT_EQ(toks[6].offset, 22u);
}

// The three BOM bytes produce no token but count as one character, so 'int' sits at index 1.
TEST(ModelLexer, ByteOrderMarkIsSkippedButCounted) {
  const auto toks = OPLLexer().tokenize("\xEF\xBB\xBFint n;");
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[0].type, "INT");
  EXPECT_EQ(toks[0].index, 1);
}

TEST(ModelLexer, LinesAfterMultiLineTokens) {
  const auto toks = OPLLexer().tokenize("/* a\nb */ x\nsubject\nto y");
  ASSERT_EQ(toks.size(), 4u);
  EXPECT_EQ(toks[1].line, 2);  // x
  EXPECT_EQ(toks[2].line, 3);  // subject to
  EXPECT_EQ(toks[3].line, 4);  // y
  EXPECT_EQ(toks[3].index, 23);
}

// A comment in another encoding is read with U+FFFD for each bad byte;
// positions after it count each bad byte as one character.
TEST(ModelLexer, CommentBytesThatAreNotUtf8AreReplaced) {
  const auto toks = OPLLexer().tokenize("// co\xFBt\nx /* \xC4\xE3 */ y;\nmain { // \xFF\n}\nz");
  ASSERT_EQ(toks.size(), 8u);
  EXPECT_EQ(toks[0].value, "// co\xEF\xBF\xBDt");
  EXPECT_EQ(toks[1].index, 8);
  EXPECT_EQ(toks[1].offset, 8u);
  EXPECT_EQ(toks[2].value, "/* \xEF\xBF\xBD\xEF\xBF\xBD */");
  EXPECT_EQ(toks[3].index, 19);
  EXPECT_EQ(toks[6].type, "SCRIPT");
  EXPECT_EQ(toks[6].value, "{ // \xEF\xBF\xBD\n}");
  EXPECT_EQ(toks[7].line, 5);
  EXPECT_EQ(toks[7].index, 36);
}

struct ErrCase {
  const char* text;
  std::int64_t line;
  const char* message_part;
};

// data picks the data lexer, otherwise the model lexer is used. Both must throw OPLLexerError, and
// its kind must be "SyntaxError".
void expect_lexer_error(bool data, const ErrCase& c) {
  try {
    if (data) {
      OPLDataLexer().tokenize(c.text);
    } else {
      OPLLexer().tokenize(c.text);
    }
    ADD_FAILURE() << "no error for: " << c.text;
  } catch (const mavrek::OPLLexerError& e) {
    EXPECT_EQ(e.lineno(), c.line) << c.text;
    EXPECT_NE(e.message().find(c.message_part), std::string::npos) << c.text << " -> " << e.message();
    EXPECT_STREQ(e.kind(), "SyntaxError");
  }
}

// Unterminated strings and comments report the line where they open. A byte that is not UTF-8 is
// reported as its hex value. Valid characters that are not allowed outside strings are shown
// together with their U+ code point. Control characters are shown only as hex.
TEST(ModelLexer, Errors) {
  const ErrCase cases[] = {
      {"int x = 1;\nx @ 2", 2, "Unexpected character '@'."},
      {"\n\"abc\ndef\"", 2, "Unterminated string literal. Hint:"},
      {"a\n/* x\n\n", 2, "Unterminated comment"},
      {"s = 'a';", 1, "Hint: write strings between double quotes"},
      {"a & b", 1, "Hint: write '&&'"},
      {"i % 2", 1, "Hint: write 'mod'"},
      {"#[", 1, "'#[ ... ]#' arrays belong in the data file"},
      {"x\xff", 1, "Line 1 holds a byte that is not valid UTF-8 (0xFF)."},
      {"int n;\nexecute SHOW { x = \"a\n", 2, "Unterminated string in the 'execute' block"},
      {"int n;\nmain {\n { }", 2, "The 'main' block opened on line 2 has no closing '}'."},
      {"\"\xC3", 1, "ends in the middle of a UTF-8 character"},
      {"\"\xED\xA0\x80\"", 1, "not valid UTF-8"},  // an encoded surrogate
      {"a\xC2\xA0"
       "b",
       1, "Unexpected character '\xC2\xA0' (U+00A0)."},
      {"\n\ncafé", 3, "Unexpected character 'é' (U+00E9)."},
      {"x\x01", 1, "Unexpected control character 0x01."},
  };
  for (const ErrCase& c : cases) expect_lexer_error(false, c);
}

// In the data lexer 'dvar' is a plain name, and '#[' and ']#' are tokens of their own. "]]#"
// splits as ']' followed by ']#'.
TEST(DataLexer, TokenTypesAndTexts) {
  const TokCase cases[] = {
      {"p = #[\"a\": -1, <1,2>: [3]]#;",
       "NAME:p ASSIGN:= HASH_LBRACKET:#[ STRING_LITERAL:\"a\" COLON:: MINUS:- NUMBER:1 COMMA:, "
       "LT:< NUMBER:1 COMMA:, NUMBER:2 GT:> COLON:: LBRACKET:[ NUMBER:3 RBRACKET:] "
       "RBRACKET_HASH:]# SEMI:;"},
      {"param set true false dvar R = 1..5; // c",
       "PARAM:param SET:set BOOLEAN_LITERAL:true BOOLEAN_LITERAL:false NAME:dvar NAME:R "
       "ASSIGN:= NUMBER:1 DOTDOT:.. NUMBER:5 SEMI:; COMMENT:// c"},
      {"[[1]]#", "LBRACKET:[ LBRACKET:[ NUMBER:1 RBRACKET:] RBRACKET_HASH:]#"},
  };
  for (const TokCase& c : cases) {
    EXPECT_EQ(summary(OPLDataLexer().tokenize(c.text)), c.expected) << c.text;
  }
}

TEST(DataLexer, Errors) {
  const ErrCase cases[] = {
      {"a = 1;\nb = # 2;", 2, "Unexpected character '#'."},
      {"s = \"x\n\";", 1, "Unterminated string literal"},
      {"n = 1; /* open", 1, "Unterminated comment"},
      {"a | b", 1, "Hint: write '||'"},
      {"x = 1; // \xFF\ny = \xFF;", 2, "Line 2 holds a byte that is not valid UTF-8 (0xFF)."},
  };
  for (const ErrCase& c : cases) expect_lexer_error(true, c);
}

}  // namespace
