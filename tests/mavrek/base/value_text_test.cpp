// Text forms of values against expected texts produced once by Python 3.11
// (repr(), str(), json.dumps()).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "mavrek/base/value.h"

using namespace mavrek;
using namespace std::literals;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");

// Floats print with the fewest digits that read back to the same value. The exponent form starts
// below 1e-04 and from 1e16 on, as 1e-05 and 1e+16 show against 0.0001 and 1e15. The exponent has
// at least two digits, and whole numbers get a trailing ".0".
TEST(FloatRepr, MatchesPython) {
  struct Case {
    double value;
    const char* expected;
  };
  // The literal 9007199254740993.0 is stored as the nearest double, 9007199254740992.0, and that
  // is what prints.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1000000.0, "1000000.0"},
      {1.5e-07, "1.5e-07"},
      {2.5e20, "2.5e+20"},
      {1e100, "1e+100"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e22, "1e+22"},
      {12345.678, "12345.678"},
      {100.0, "100.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {3.141592653589793, "3.141592653589793"},
      {-1e-300, "-1e-300"},
      {123.456e10, "1234560000000.0"},
      {1e-06, "1e-06"},
      {0.001, "0.001"},
      {-1e+16, "-1e+16"},
      {1234567890123456.7, "1234567890123456.8"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNan, "nan"},
  };
  for (const auto& c : cases) {
    // py_float_repr, repr and str must all give the same text for a float.
    EXPECT_EQ(py_float_repr(c.value), c.expected) << "value " << c.expected;
    EXPECT_EQ(Value(c.value).repr(), c.expected);
    EXPECT_EQ(Value(c.value).str(), c.expected);
  }
}

TEST(StrRepr, MatchesPythonReprAndJson) {
  struct Case {
    std::string_view text;
    std::string_view repr;
    std::string_view json;
  };
  const Case cases[] = {
      {""sv, "''"sv, "\"\""sv},
      {"cap"sv, "'cap'"sv, "\"cap\""sv},
      {"it's"sv, "\"it's\""sv, "\"it's\""sv},
      {"say \"hi\""sv, "'say \"hi\"'"sv, "\"say \\\"hi\\\"\""sv},
      {"both ' and \""sv, "'both \\' and \"'"sv, "\"both ' and \\\"\""sv},
      {"tab\011here"sv, "'tab\\there'"sv, "\"tab\\there\""sv},
      {"nl\012x"sv, "'nl\\nx'"sv, "\"nl\\nx\""sv},
      {"cr\015"sv, "'cr\\r'"sv, "\"cr\\r\""sv},
      {"bs\\x"sv, "'bs\\\\x'"sv, "\"bs\\\\x\""sv},
      {"\000\177\302\200\302\240\302\255"sv, "'\\x00\\x7f\\x80\\xa0\\xad'"sv,
       "\"\\u0000\\u007f\\u0080\\u00a0\\u00ad\""sv},
      {"\302\205"sv, "'\\x85'"sv, "\"\\u0085\""sv},
      {"\343\200\200"sv, "'\\u3000'"sv, "\"\\u3000\""sv},
      {"\342\200\213"sv, "'\\u200b'"sv, "\"\\u200b\""sv},
      {"\356\200\200"sv, "'\\ue000'"sv, "\"\\ue000\""sv},
      {"\342\200\250\342\200\251"sv, "'\\u2028\\u2029'"sv, "\"\\u2028\\u2029\""sv},
      {"\315\270"sv, "'\\u0378'"sv, "\"\\u0378\""sv},
      {"\363\240\200\201"sv, "'\\U000e0001'"sv, "\"\\udb40\\udc01\""sv},
      {"\303\251 \303\274 \344\270\255 and \360\237\230\200"sv,
       "'\303\251 \303\274 \344\270\255 and \360\237\230\200'"sv, "\"\\u00e9 \\u00fc \\u4e2d and \\ud83d\\ude00\""sv},
      {"\033[0m"sv, "'\\x1b[0m'"sv, "\"\\u001b[0m\""sv},
      {"\357\273\277"sv, "'\\ufeff'"sv, "\"\\ufeff\""sv},
      {"\360\237\230\200\364\217\277\277"sv, "'\360\237\230\200\\U0010ffff'"sv, "\"\\ud83d\\ude00\\udbff\\udfff\""sv},
      {"a\302\240b"sv, "'a\\xa0b'"sv, "\"a\\u00a0b\""sv},
      {" "sv, "' '"sv, "\" \""sv},
      {"\314\200"sv, "'\314\200'"sv, "\"\\u0300\""sv},
      {"\355\237\277\357\277\277"sv, "'\\ud7ff\\uffff'"sv, "\"\\ud7ff\\uffff\""sv},
      {"\302\255\330\234"sv, "'\\xad\\u061c'"sv, "\"\\u00ad\\u061c\""sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_str_repr(c.text), c.repr) << "text " << c.repr;
    EXPECT_EQ(Value(c.text).repr(), c.repr);
    // str of a text is the text itself, with no quoting or escaping.
    EXPECT_EQ(Value(c.text).str(), c.text);
    // json_quote and Value::json must agree on every case.
    EXPECT_EQ(json_quote(c.text), c.json) << "text " << c.repr;
    EXPECT_EQ(Value(c.text).json(), c.json);
  }
}

// Tuples become JSON arrays, and non-finite floats become Infinity, -Infinity and NaN. Keys that
// are not text become JSON text: 1 as "1", None as "null", false as "false".
TEST(ValueText, ContainersAndScalarsMatchPython) {
  struct Case {
    Value value;
    const char* repr;
    const char* str;
    const char* json;
  };
  // For containers, str prints the items by repr, so str and repr differ only for a text at top
  // level, as "x'y" shows.
  const Case cases[] = {
      {Value(), "None", "None", "null"},
      {Value(true), "True", "True", "true"},
      {Value(false), "False", "False", "false"},
      {Value(-42), "-42", "-42", "-42"},
      {Value(INT64_MAX), "9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {Value(INT64_MIN), "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {Value(2.0), "2.0", "2.0", "2.0"},
      {Value(kInf), "inf", "inf", "Infinity"},
      {Value(-kInf), "-inf", "-inf", "-Infinity"},
      {Value(kNan), "nan", "nan", "NaN"},
      {Value("x'y"), "\"x'y\"", "x'y", "\"x'y\""},
      {Value::list({}), "[]", "[]", "[]"},
      {Value::list({1, "a", Value(), true, 2.0}), "[1, 'a', None, True, 2.0]", "[1, 'a', None, True, 2.0]",
       "[1, \"a\", null, true, 2.0]"},
      {Value::tuple({}), "()", "()", "[]"},
      {Value::tuple({1}), "(1,)", "(1,)", "[1]"},
      {Value::tuple({1, Value::tuple({"a", 2.5})}), "(1, ('a', 2.5))", "(1, ('a', 2.5))", "[1, [\"a\", 2.5]]"},
      {Value::map({}), "{}", "{}", "{}"},
      {Value::map({{"a", Value::tuple({1, 2})}, {"b", Value::list({Value()})}}), "{'a': (1, 2), 'b': [None]}",
       "{'a': (1, 2), 'b': [None]}", "{\"a\": [1, 2], \"b\": [null]}"},
      {Value::map({{1, "x"}, {2.5, true}, {Value(), 0}, {false, -1.0}}), "{1: 'x', 2.5: True, None: 0, False: -1.0}",
       "{1: 'x', 2.5: True, None: 0, False: -1.0}", "{\"1\": \"x\", \"2.5\": true, \"null\": 0, \"false\": -1.0}"},
      {Value::map({{"k", Value::map({{"n", Value::list({1e-05, 1e16})}})}}), "{'k': {'n': [1e-05, 1e+16]}}",
       "{'k': {'n': [1e-05, 1e+16]}}", "{\"k\": {\"n\": [1e-05, 1e+16]}}"},
      {Value::list({"\xc3\xa9", "\n"}), "['\303\251', '\\n']", "['\303\251', '\\n']", "[\"\\u00e9\", \"\\n\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_repr(c.value), c.repr);
    EXPECT_EQ(py_str(c.value), c.str);
    EXPECT_EQ(json_dumps(c.value), c.json) << "for " << c.repr;
  }
}

TEST(ValueText, SetsAndTupleKeys) {
  // Sets keep insertion order (Python's own order follows hashes).
  EXPECT_EQ(Value::set().repr(), "set()");
  // 1.0 equals 1, so it is dropped and the first element is kept.
  EXPECT_EQ(Value::set({1, "a", 1.0}).repr(), "{1, 'a'}");
  Value tuple_keyed = Value::map({{Value::tuple({1, 2}), "v"}});
  // A tuple key prints in repr, but json refuses it.
  EXPECT_EQ(tuple_keyed.repr(), "{(1, 2): 'v'}");
  // json.dumps refuses what JSON cannot hold, with Python's messages.
  try {
    tuple_keyed.json();
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "keys must be str, int, float, bool or None, not tuple");
  }
  try {
    // A set has no JSON form at all, whatever its elements.
    Value::set({1}).json();
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "Object of type set is not JSON serializable");
  }
}

TEST(ValueText, SelfReferenceIsElidedInReprAndRefusedInJson) {
  Value l = Value::list();
  l.append(l);
  // repr marks the point where a container reaches itself with [...] or {...}, while json raises
  // ValueError instead of recursing.
  EXPECT_EQ(l.repr(), "[[...]]");
  Value d = Value::map();
  d.set_item(1, d);
  EXPECT_EQ(d.repr(), "{1: {...}}");
  EXPECT_THROW(l.json(), ValueError);
  l.clear();  // break the cycle so the list is freed
  d.clear();
}

TEST(ValueText, InvalidUtf8ReadsAsReplacementCharacter) {
  // Each byte of a malformed sequence stands for U+FFFD, which is printable.
  EXPECT_EQ(py_str_repr("a\xff"
                        "b\xc3"sv),
            "'a\xef\xbf\xbd"
            "b\xef\xbf\xbd'");
  // These three bytes are not accepted as one character, so each is replaced on its own, giving
  // three escapes.
  EXPECT_EQ(json_quote("\xed\xa0\x80"sv), "\"\\ufffd\\ufffd\\ufffd\"");
  // A cut-off sequence counts one character per byte.
  EXPECT_EQ(Value("\xe4\xb8"sv).size(), 2u);
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"sv));  // overlong
  EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"sv));
}

TEST(ValueText, WordCharacters) {
  // Python's \w: letters and digits of every script, and '_'.
  for (char32_t cp : {U'a', U'Z', U'0', U'_', U'\u00e9', U'\u4e2d', U'\u0663', U'\u00b2'}) {
    // The code point is streamed as an unsigned number, so a failure shows its value.
    EXPECT_TRUE(is_word_char(cp)) << static_cast<unsigned>(cp);
  }
  // Spaces, quotes, backslash, dash, dot and the two non-ASCII code points here are not letters,
  // digits or '_'.
  for (char32_t cp : {U' ', U'"', U'\'', U'\\', U'-', U'.', U'\u00a0', U'\U0001f600'}) {
    EXPECT_FALSE(is_word_char(cp)) << static_cast<unsigned>(cp);
  }
}

}  // namespace
