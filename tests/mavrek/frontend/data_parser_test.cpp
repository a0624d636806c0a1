// OPL data text to the data map, and data errors.

#include <gtest/gtest.h>

#include <string>

#include "mavrek/frontend/opl_frontend.h"

namespace {

using mavrek::OPLDataLexer;
using mavrek::OPLDataParser;
using mavrek::Value;

struct Case {
  const char* text;
  const char* repr;
};

// Each text is one whole data file. The cases cover scalars of every kind, both ends of the 64-bit
// integer range, nested and space-separated lists, sets and tuples, '#[ ]#' maps with text, tuple
// and number keys, ranges, and floats written with exponents.
TEST(DataParser, Values) {
  const Case cases[] = {
      {"n = 3; c = 2.5; f = 5.0; s = \"a\\\"b\"; b = true; z = -4;",
       "{'n': 3, 'c': 2.5, 'f': 5.0, 's': 'a\"b', 'b': True, 'z': -4}"},
      {"lo = -9223372036854775808; hi = 9223372036854775807;",
       "{'lo': -9223372036854775808, 'hi': 9223372036854775807}"},
      // Items keep file order.
      {"b = 1; a = 2;", "{'b': 1, 'a': 2}"},
      {"m = [[1, 2, 3], [4, 5, 6]]; e = []; w = [1 2 -3];", "{'m': [[1, 2, 3], [4, 5, 6]], 'e': [], 'w': [1, 2, -3]}"},
      // Sets are plain lists, in file order; tuples are tuples.
      {"S = {\"a\", \"b\"}; K = {}; Arcs = {<\"a\",\"b\",3>, <\"b\",\"c\",1>};",
       "{'S': ['a', 'b'], 'K': [], 'Arcs': [('a', 'b', 3), ('b', 'c', 1)]}"},
      {"arcs = [<\"a\", 1>, <\"b\", 2>];", "{'arcs': [('a', 1), ('b', 2)]}"},
      {"p = #[\"a\": 1, \"b\": 2]#;", "{'p': {'a': 1, 'b': 2}}"},
      {"p = #[\"a\": [1, 2], \"b\": #[\"x\": 1 \"y\": 2]#]#; e = #[]#;",
       "{'p': {'a': [1, 2], 'b': {'x': 1, 'y': 2}}, 'e': {}}"},
      {"p = #[<\"a\", \"x\">: 1, <\"a\", 1>: [10, 20]]#; q = #[1: true, -2: false]#;",
       "{'p': {('a', 'x'): 1, ('a', 1): [10, 20]}, 'q': {1: True, -2: False}}"},
      {"R = 1..5; N = -2..+2; M = -3..-1;",
       "{'R': {'type': 'range_data', 'start': 1, 'end': 5}, 'N': {'type': 'range_data', "
       "'start': -2, 'end': 2}, 'M': {'type': 'range_data', 'start': -3, 'end': -1}}"},
      // true and false as range bounds are the numbers 1 and 0.
      {"S = true..3; T = -1..false; U = false..true;",
       "{'S': {'type': 'range_data', 'start': 1, 'end': 3}, 'T': {'type': 'range_data', 'start': -1, 'end': 0}, "
       "'U': {'type': 'range_data', 'start': 0, 'end': 1}}"},
      {"// comment\nparam n = 1; /* block */ set S = {1};;", "{'n': 1, 'S': [1]}"},
      {"", "{}"},
      // Exponents in either case, with or without a sign or a point.
      {"cap = 1E3; a = 1e3; b = -2.5E-1; c = [4E+2, .5e1]; d = #[1: 2E0]#;",
       "{'cap': 1000.0, 'a': 1000.0, 'b': -0.25, 'c': [400.0, 5.0], 'd': {1: 2.0}}"},
  };
  // Every case is parsed twice, once from raw text and once from a token list, and both reprs must
  // equal the same expected string. The streamed text names the failing input in the test output.
  for (const Case& c : cases) {
    EXPECT_EQ(OPLDataParser().parse(c.text).repr(), c.repr) << c.text;
    // The editors' path, token list plus lexer, gives the same map.
    OPLDataLexer lexer;
    // The lexer that produced the tokens is handed to parse together with them, so both objects
    // must stay alive for the whole call.
    EXPECT_EQ(OPLDataParser().parse(lexer.tokenize(c.text), &lexer).repr(), c.repr) << c.text;
  }
}

// line is the line the error reports. message_part only has to appear somewhere in the message, so
// a case can check just its distinctive part.
struct ErrCase {
  std::string text;
  std::int64_t line;
  const char* message_part;
};

TEST(DataParser, Errors) {
  const ErrCase cases[] = {
      {"a = 1;\na = 2;", 2, "Data item 'a' is defined twice (first on line 1)."},
      {"p = #[1: 2,\n 1.0: 3]#;", 2, "The key 1.0 appears twice"},
      {"a = [1, 2;\nb = 3;", 1, "Expected ']' to close the '[' opened on line 1, found ';'."},
      {"a = [1,\n 2", 2, "Expected ']' to close the '[' opened on line 1, found the end"},
      {"p = #[\"a\": 1;", 1, "Expected ']#' to close the '#[' opened on line 1"},
      {"a = abc;", 1, "Hint: write text between double quotes, e.g. \"abc\"."},
      {"a = ...;", 1, "'...' belongs in the model file"},
      {"a = 1\nb = 2;", 1, "Expected ';' after the value of 'a'"},
      {"a 1;", 1, "Expected '=' after the data item name 'a'"},
      {"a = [1..2];", 1, "A range 'a..b' can only be the whole value"},
      {"a = [true..2];", 1, "A range 'a..b' can only be the whole value"},
      {"R = 1..n;", 1, "range bounds in a data file are numbers"},
      {"x[1] = 5;", 1, "is written with a subscript"},
      {"a = ;", 1, "Expected a data value, found ';'."},
      {"p = #[x: 1]#;", 1, "write text keys between double quotes"},
      {"p = #[\"a\" 1]#;", 1, "Expected ':' after the key 'a'"},
      {"p = #[<[1]>: 1]#;", 1, "cannot be used as a key"},
      {"= 1;", 1, "Expected the name of a data item"},
      {"n = 12345678901234567890;", 1, "is too large"},
      {"n = 9223372036854775808;", 1, "is too large"},
      {"n = -9223372036854775809;", 1, "is too large"},
      {"a = " + std::string(5000, '['), 1, "nest too deeply"},
  };
  // A parse that returns normally is recorded as a failure. Only OPLParserError is caught, so any
  // other exception escapes the loop and fails the test.
  for (const ErrCase& c : cases) {
    try {
      OPLDataParser().parse(c.text);
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const mavrek::OPLParserError& e) {
      EXPECT_EQ(e.lineno(), c.line) << c.text << " -> " << e.message();
      EXPECT_NE(e.message().find(c.message_part), std::string::npos) << c.text << " -> " << e.message();
    }
  }
}

}  // namespace
