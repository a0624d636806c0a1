// Reading JSON text like Python's json.loads.
#include <gtest/gtest.h>

#include <string>

#include "mavrek/base/value.h"

using namespace mavrek;

namespace {

TEST(JsonReader, KeepsKeyOrderAndIntVersusFloat) {
  Value v = from_json_text(R"( {"z": 1, "a": 1.0, "m": [1e2, -0, -0.0, 2E-3, true, null, "s"], "n": {}} )");
  EXPECT_EQ(v.repr(), "{'z': 1, 'a': 1.0, 'm': [100.0, 0, -0.0, 0.002, True, None, 's'], 'n': {}}");
  EXPECT_TRUE(v["z"].is_int());
  EXPECT_TRUE(v["a"].is_float());
  EXPECT_TRUE(v["m"].is_list());
  // Writing it back gives json.dumps' own text.
  EXPECT_EQ(v.json(), R"({"z": 1, "a": 1.0, "m": [100.0, 0, -0.0, 0.002, true, null, "s"], "n": {}})");
}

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
  EXPECT_THROW(from_json_text("[\"\xff\"]"), JSONDecodeError);
  std::string deep(100000, '[');
  EXPECT_THROW(from_json_text(deep), ValueError);
}

}  // namespace
