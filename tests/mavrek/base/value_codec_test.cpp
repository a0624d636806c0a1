// The value codec of every process boundary: each value comes back as the
// same value, kind for kind, and the driver's Python JSON reads as written.
#include "mavrek/base/value_codec.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using mavrek::Value;

namespace {

// One round-trip case: a label for the trace, the value to encode, and the exact text encode_value
// must produce.
struct Case {
  const char* what;
  Value value;
  const char* encoding;  // exactly what the encoder writes
};

// The bits of a value's floats, its own or its items': == takes -0.0 for 0.0.
std::vector<std::uint64_t> float_bits(const Value& v) {
  std::vector<std::uint64_t> bits;
  if (v.is_float()) bits.push_back(std::bit_cast<std::uint64_t>(v.as_float()));
  // Only items one level down in a list are read, so floats nested any deeper add no bits.
  if (v.is_list()) {
    for (const Value& item : v.items()) {
      if (item.is_float()) bits.push_back(std::bit_cast<std::uint64_t>(item.as_float()));
    }
  }
  return bits;
}

}  // namespace

TEST(ValueCodec, ValuesComeBackAsTheyWere) {
  // The expected texts pin the encoder's compact form: no spaces, shortest float text, and tags
  // for tuples, sets and maps with non-text keys.
  const Case cases[] = {
      {"int", Value(3), "3"},
      {"float that is whole", Value(2.0), "2.0"},
      {"negative zero", Value(-0.0), "-0.0"},
      // The solver child writes 5000000.0 as 5e+06: the window reads it back.
      {"floats written with exponents",
       Value::list({5e6, 1e-05, 1e300, -2.5e-300, 1e16, 1.5e-7, 6.02214076e23, DBL_MAX, DBL_TRUE_MIN}),
       "[5e+06,1e-05,1e+300,-2.5e-300,1e+16,1.5e-07,6.02214076e+23,1.7976931348623157e+308,5e-324]"},
      {"None", Value(), "null"},
      {"bool, not int", Value::list({true, 1}), "[true,1]"},
      {"tuple, not list", Value::list({Value::tuple({1, "a"}), Value::list({1, "a"}), Value::tuple({})}),
       R"([{"__tuple__":[1,"a"]},[1,"a"],{"__tuple__":[]}])"},
      {"set", Value::set({"s"}), R"({"__set__":["s"]})"},
      {"map order", Value::map({{"z", 1}, {"a", 2}}), R"({"z":1,"a":2})"},
      {"keys that are not text", Value::map({{Value::tuple({1, "a"}), 1}, {7, Value()}, {2.5, "x"}}),
       R"({"__map__":[[{"__tuple__":[1,"a"]},1],[7,null],[2.5,"x"]]})"},
      {"a lone key that is a tag", Value::map({{"__tuple__", 1}}), R"({"__map__":[["__tuple__",1]]})"},
      {"a tag key among others", Value::map({{"__map__", 1}, {"b", 2}}), R"({"__map__":1,"b":2})"},
      {"nested", Value::map({{"s", Value::map({{"x", Value::list({Value::map({{1, Value::tuple({Value()})}})})}})}}),
       R"({"s":{"x":[{"__map__":[[1,{"__tuple__":[null]}]]}]}})"},
      {"unicode and NUL", Value::list({"OPTIMAL \xc3\xa9 \xf0\x9f\x99\x82", std::string("a\0b", 3)}),
       R"(["OPTIMAL \u00e9 \ud83d\ude42","a\u0000b"])"},
      {"64-bit ints", Value::list({INT64_MIN, INT64_MAX}), "[-9223372036854775808,9223372036854775807]"},
      {"NaN and infinities", Value::list({HUGE_VAL, -HUGE_VAL}), "[Infinity,-Infinity]"},
      {"empties", Value::list({Value::list(), Value::map(), Value::set()}), R"([[],{},{"__set__":[]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is checked five ways: the exact text, the decoded repr, equality, the kind (so a
    // tuple cannot come back as a list, or a bool as an int), and the float bits (so -0.0 keeps
    // its sign).
    const std::string text = mavrek::encode_value(c.value);
    EXPECT_EQ(text, c.encoding);
    const Value back = mavrek::decode_value(text);
    EXPECT_EQ(py_repr(back), py_repr(c.value));
    EXPECT_TRUE(back == c.value);
    EXPECT_EQ(back.kind(), c.value.kind());
    EXPECT_EQ(float_bits(back), float_bits(c.value));
  }
  // NaN is kept out of the table because NaN never equals itself and would fail the == check; here
  // only a float NaN coming back is required.
  const Value nan = mavrek::decode_value(mavrek::encode_value(Value(std::nan(""))));
  EXPECT_TRUE(nan.is_float() && std::isnan(nan.as_float()));
}

// What the driver writes (Python's json.dumps, with its spaces) reads as the
// encoder's own text does.
TEST(ValueCodec, ReadsThePythonDriversText) {
  // Python's output has spaces after commas and colons and a bare NaN; a __map__ key spelled
  // __set__ stays an ordinary text key rather than a set tag.
  const Value v = mavrek::decode_value(
      R"({"results": {"t": {"__tuple__": [1, 2.5]}, "k": {"__map__": [[{"__tuple__": [1, 2]}, "pair"]]}, )"
      R"("c": {"__map__": [["__set__", 1]]}, "f": NaN}})");
  EXPECT_EQ(py_repr(v["results"]), "{'t': (1, 2.5), 'k': {(1, 2): 'pair'}, 'c': {'__set__': 1}, 'f': nan}");
}

TEST(ValueCodec, MalformedTextAndCyclesAreRefused) {
  // Each text must be refused: empty or truncated JSON, a bare word, tag payloads of the wrong
  // shape, a map pair with one element, and an integer too large for 64 bits.
  for (const char* bad : {"", "[1,", "hello", R"({"__tuple__":1})", R"({"__map__":[[1]]})", R"({"__set__":{}})",
                          "123456789012345678901234567890"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(mavrek::decode_value(bad), mavrek::Exception);
  }
  // A list that holds itself has no finite text, so the encoder is expected to raise ValueError.
  Value cycle = Value::list();
  cycle.append(cycle);
  EXPECT_THROW(mavrek::encode_value(cycle), mavrek::ValueError);
}
