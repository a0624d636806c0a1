// Reading JSON text like Python's json.loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavrek/base/value.h"

using namespace mavrek;

namespace {

// Keys keep their text order (z before a). A number with a fraction or exponent becomes a float
// (1e2 gives 100.0, 2E-3 gives 0.002) and one without becomes an int, so -0 is the int 0 while
// -0.0 stays a negative-zero float.
TEST(JsonReader, KeepsKeyOrderAndIntVersusFloat) {
  Value v = from_json_text(R"( {"z": 1, "a": 1.0, "m": [1e2, -0, -0.0, 2E-3, true, null, "s"], "n": {}} )");
  EXPECT_EQ(v.repr(), "{'z': 1, 'a': 1.0, 'm': [100.0, 0, -0.0, 0.002, True, None, 's'], 'n': {}}");
  EXPECT_TRUE(v["z"].is_int());
  EXPECT_TRUE(v["a"].is_float());
  EXPECT_TRUE(v["m"].is_list());
  // Writing it back gives json.dumps' own text.
  EXPECT_EQ(v.json(), R"({"z": 1, "a": 1.0, "m": [100.0, 0, -0.0, 0.002, true, null, "s"], "n": {}})");
}

// A repeated key replaces the value but keeps the first position: "a" stays first with value 3.
TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  EXPECT_EQ(from_json_text(R"({"a": 1, "b": 2, "a": 3})").repr(), "{'a': 3, 'b': 2}");
}

TEST(JsonReader, StringsAndEscapes) {
  Value v = from_json_text(R"(["\u00e9\ud83d\ude00", "\"\\\/\b\f\n\r\t", "\ud800x", "é"])");
  EXPECT_EQ(v[0].as_str(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v[1].as_str(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(v[2].as_str(), "\xef\xbf\xbdx");  // a lone surrogate has no UTF-8 form
  EXPECT_EQ(v[3].as_str(), "\xc3\xa9");
}

TEST(JsonReader, PythonExtensionsForNonFiniteNumbers) {
  // The bare words NaN, Infinity and -Infinity are accepted as numbers, and repr shows them as
  // Python does.
  EXPECT_EQ(from_json_text("[NaN, Infinity, -Infinity]").repr(), "[nan, inf, -inf]");
}

TEST(JsonReader, MalformedTextGivesPythonMessages) {
  // Messages as Python 3.11's json.loads gives them.
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,", "Expecting value: line 1 column 4 (char 3)"},
      {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{a:1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"[1] x", "Extra data: line 1 column 5 (char 4)"},
      {"\"ab", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {R"("\q")", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {R"({"a":1,})", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"tru", "Expecting value: line 1 column 1 (char 0)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"{\n \"\xc3\xa9\": 01}", "Expecting ',' delimiter: line 2 column 8 (char 9)"},
  };
  // Each text must throw JSONDecodeError with exactly the listed message.
  for (const auto& c : cases) {
    try {
      from_json_text(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const JSONDecodeError& e) {
      EXPECT_EQ(e.message(), c.message) << c.text;
    }
  }
}

TEST(JsonReader, RejectsInvalidUtf8AndRunawayNesting) {
  // A 0xff byte inside a string is not valid UTF-8 and is refused.
  EXPECT_THROW(from_json_text("[\"\xff\"]"), JSONDecodeError);
  // Nesting 100000 brackets deep raises ValueError rather than JSONDecodeError, even though the
  // text is also unterminated.
  std::string deep(100000, '[');
  EXPECT_THROW(from_json_text(deep), ValueError);
}

}  // namespace

// A large object becomes a map in one step: its keys must still be found,
// a repeated key still keeps its first place and its last value, and keys
// Python counts as equal (1 and 1.0) are one key.
TEST(JsonReader, LargeObjectsKeepLookupsAndRepeatedKeys) {
  // Builds {"k0": 0, ..., "k39": 39}, with no comma before the first key.
  std::string text = "{";
  for (int k = 0; k < 40; ++k) text += (k ? ", \"k" : "\"k") + std::to_string(k) + "\": " + std::to_string(k);
  Value distinct = from_json_text(text + "}");
  ASSERT_EQ(distinct.size(), 40u);
  for (int k : {0, 8, 39}) EXPECT_EQ(distinct["k" + std::to_string(k)].as_int(), k);
  EXPECT_EQ(distinct.find("k40"), nullptr);
  distinct.set_item("k40", 40);  // later insertions reach the index too
  EXPECT_EQ(distinct["k40"].as_int(), 40);

  // A 41st member repeats "k3": the size stays 40, k3 keeps index 3 but takes the later value, and
  // k39 is still last.
  Value repeated = from_json_text(text + ", \"k3\": \"last\"}");
  ASSERT_EQ(repeated.size(), 40u);
  EXPECT_EQ(repeated.entries()[3].first.as_str(), "k3");
  EXPECT_EQ(repeated.entries()[3].second.as_str(), "last");
  EXPECT_EQ(repeated.entries()[39].first.as_str(), "k39");

  // Twenty int keys 0 to 19 are followed by the float key 1.0, which counts as equal to 1. The map
  // keeps 20 entries, entry 1 keeps its int key, and its value becomes "one".
  std::vector<Value::Entry> numbered;
  for (int k = 0; k < 20; ++k) numbered.emplace_back(Value(k), Value(k));
  numbered.emplace_back(Value(1.0), Value("one"));
  Value numbers = Value::map(std::move(numbered));
  ASSERT_EQ(numbers.size(), 20u);
  EXPECT_EQ(numbers[Value(1)].as_str(), "one");
  EXPECT_TRUE(numbers.entries()[1].first.is_int());
}
