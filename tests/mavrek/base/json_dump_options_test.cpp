// json_dumps with options. Expected texts are what Python 3.11's json.dumps
// gives for the same value and keywords.
#include <cmath>

#include <gtest/gtest.h>

#include "mavrek/base/value.h"

using mavrek::JsonDumpOptions;
using mavrek::Value;

namespace {

// Builds a map whose outer keys, and the y-then-x keys of "solution", are out of sorted order,
// with a null under "stats" and a status string holding multi-byte UTF-8. This lets the cases show
// both key order and string escaping.
Value results() {
  return Value::map({{"status", "Optimal \xc3\xa9\xf0\x9f\x98\x80"},
                     {"objective_value", 12.5},
                     {"solution", Value::map({{"y", 2}, {"x", 1.0}})},
                     {"stats", Value::map({{"MIPGap", Value()}, {"Runtime", 0.01}})},
                     {"message", "ok"}});
}

// Shared options: indent 2, sorted keys, and default_str, under which a value with no JSON form (a
// set, below) is written as its text. The second test shows that default_str still refuses tuple
// keys.
const JsonDumpOptions kExplain{.indent = 2, .sort_keys = true, .default_str = true};

}  // namespace

// Each case pairs a value and options with the exact text json_dumps must give. Without indent,
// items are joined by ", " and keys by ": ". indent 0 still breaks lines but adds no spaces.
TEST(JsonDumpOptions, WritesWhatPythonWrites) {
  struct Case {
    Value value;
    JsonDumpOptions options;
    std::string expect;
  };
  const std::string text = "a\"b\\c\n\x01\x7f\xc3\xa9";
  for (const Case& c : std::vector<Case>{
           // json.dumps(results, indent=2, sort_keys=True, default=str)
           {results(), kExplain,
            "{\n  \"message\": \"ok\",\n  \"objective_value\": 12.5,\n  \"solution\": {\n    \"x\": 1.0,\n"
            "    \"y\": 2\n  },\n  \"stats\": {\n    \"MIPGap\": null,\n    \"Runtime\": 0.01\n  },\n"
            "  \"status\": \"Optimal \\u00e9\\ud83d\\ude00\"\n}"},
           // ensure_ascii=False
           {results(),
            {.ensure_ascii = false},
            "{\"status\": \"Optimal \xc3\xa9\xf0\x9f\x98\x80\", \"objective_value\": 12.5, \"solution\": "
            "{\"y\": 2, \"x\": 1.0}, \"stats\": {\"MIPGap\": null, \"Runtime\": 0.01}, \"message\": \"ok\"}"},
           // empty containers stay on their line; tuples are arrays
           {Value::map({{"b", Value::list()},
                        {"a", Value::map()},
                        {"c", Value::list({1, Value::tuple({2, 3}), Value::map({{"k", true}})})}}),
            {.indent = 2, .sort_keys = true},
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    [\n      2,\n      3\n    ],\n    {\n"
            "      \"k\": true\n    }\n  ]\n}"},
           {Value::map({{"a", Value::list({1, 2})}}), {.indent = 0}, "{\n\"a\": [\n1,\n2\n]\n}"},
           {Value::map({{"a", Value::map({{"b", Value::list()}})}}),
            {.indent = 4},
            "{\n    \"a\": {\n        \"b\": []\n    }\n}"},
           // numbers and booleans sort together, then become texts
           {Value::map({{2, "x"}, {1.5, "y"}, {false, "z"}}),
            {.indent = 2, .sort_keys = true},
            "{\n  \"false\": \"z\",\n  \"1.5\": \"y\",\n  \"2\": \"x\"\n}"},
           {Value::map({{Value(), 1}}), {.sort_keys = true}, "{\"null\": 1}"},
           {Value::map({{"s", Value::set({3})}}), {.default_str = true}, "{\"s\": \"{3}\"}"},
           {Value::list({std::nan(""), HUGE_VAL, -HUGE_VAL, 1e-05, 1e16, -0.0}),
            {},
            "[NaN, Infinity, -Infinity, 1e-05, 1e+16, -0.0]"},
           {Value::map({{"a", 1}, {1, 2}, {Value(), 3}}), {}, "{\"a\": 1, \"1\": 2, \"null\": 3}"},
           {Value(text), {.ensure_ascii = false}, "\"a\\\"b\\\\c\\n\\u0001\x7f\xc3\xa9\""},
           {Value(text), {}, "\"a\\\"b\\\\c\\n\\u0001\\u007f\\u00e9\""},
       }) {
    // The expected text is streamed on failure as well, so it shows in full.
    EXPECT_EQ(mavrek::json_dumps(c.value, c.options), c.expect) << c.expect;
  }
  // Empty options give the same text as the call without options.
  EXPECT_EQ(mavrek::json_dumps(results(), {}), mavrek::json_dumps(results()));
}

// Each case must throw mavrek::TypeError. Keys of str and int dump fine unsorted (first test), but
// under sort_keys they cannot be compared. A tuple key is refused even with default_str, and a set
// value is refused without it.
TEST(JsonDumpOptions, RefusesWhatPythonRefuses) {
  struct Case {
    Value value;
    JsonDumpOptions options;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {Value::map({{"a", 1}, {1, 2}}),
            {.sort_keys = true},
            "'<' not supported between instances of 'int' and 'str'"},
           {Value::map({{Value(), 1}, {2, 3}}), {.sort_keys = true}, ""},
           {Value::map({{Value::tuple({1, 2}), 3}}), kExplain, "keys must be str, int, float, bool or None, not tuple"},
           {Value::map({{Value::tuple({1, 2}), 3}, {Value::tuple({0, 1}), 2}}), kExplain,
            "keys must be str, int, float, bool or None, not tuple"},
           {Value::map({{"s", Value::set({3})}}), {.indent = 2}, "Object of type set is not JSON serializable"},
       }) {
    try {
      mavrek::json_dumps(c.value, c.options);
      // Reached only if json_dumps returned without throwing; the value is printed with Value's
      // stream output.
      ADD_FAILURE() << "no error for " << c.value;
    } catch (const mavrek::TypeError& e) {
      // An empty message, as in the null-and-int key case, accepts any TypeError text.
      if (*c.message) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
}
