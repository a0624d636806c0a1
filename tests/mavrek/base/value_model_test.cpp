// Python semantics of the value model: keys, order, sharing, identity,
// integer overflow and arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

#include "mavrek/base/value.h"

using namespace mavrek;

namespace {

// 1, then 1.0, then true all land on one entry: the key stays the first one set (the int 1), and
// the value becomes the last one set ('c').
TEST(MapKeys, NumbersOfEqualValueAreOneKeyAndTheFirstKeyIsKept) {
  Value m = Value::map();
  m.set_item(1, "a");
  m.set_item(1.0, "b");
  m.set_item(true, "c");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.repr(), "{1: 'c'}");
  EXPECT_TRUE(m.entries()[0].first.is_int());
  EXPECT_EQ(m[1.0].as_str(), "c");
  EXPECT_EQ(m[true].as_str(), "c");
  // Tuples compare item by item across number kinds too.
  Value t = Value::map({{Value::tuple({1, "x"}), 10}});
  EXPECT_EQ(t[Value::tuple({1.0, "x"})].as_int(), 10);
  // A list with equal items is unhashable, so contains raises TypeError instead of answering
  // false.
  EXPECT_THROW(t.contains(Value::list({1, "x"})), TypeError);
  // False and 0 are one key; None is its own.
  Value z = Value::map({{0, "zero"}, {Value(), "none"}});
  EXPECT_EQ(z[false].as_str(), "zero");
  EXPECT_EQ(z[Value()].as_str(), "none");
  // Text never equals a number or None, so this probe matches neither key.
  EXPECT_FALSE(z.contains(""));
}

// A present key keeps its slot when reassigned, new keys go to the end, and erase and pop leave
// the other entries in order.
TEST(MapKeys, ReassignKeepsPlaceAndEraseKeepsOrder) {
  Value m = Value::map({{"a", 1}, {"b", 2}, {"c", 3}});
  m.set_item("a", 10);
  m.set_item("d", 4);
  EXPECT_EQ(m.repr(), "{'a': 10, 'b': 2, 'c': 3, 'd': 4}");
  EXPECT_TRUE(m.erase("b"));
  // erase on an absent key returns false rather than raising.
  EXPECT_FALSE(m.erase("b"));
  EXPECT_EQ(m.pop("c").as_int(), 3);
  EXPECT_EQ(m.repr(), "{'a': 10, 'd': 4}");
  // Construction with a repeated key: first place, last value.
  EXPECT_EQ(Value::map({{"x", 1}, {"y", 2}, {"x", 3}}).repr(), "{'x': 3, 'y': 2}");
}

// Erasing by float every third int key from 0 to 198 removes 67 entries; each erase must succeed
// because 0.0 equals 0, 3.0 equals 3 and so on.
TEST(MapKeys, LargeMapsFindKeysAcrossKindsAfterChanges) {
  // Past a few entries the map uses its hash index; lookups must agree with
  // the small-map path, also after erasing (which moves positions).
  Value m = Value::map();
  for (int i = 0; i < 200; ++i) m.set_item(i, i * 2);
  m.set_item(Value::tuple({1, 2}), "t");
  for (int i = 0; i < 200; i += 3) ASSERT_TRUE(m.erase(static_cast<double>(i)));
  for (int i = 0; i < 200; ++i) {
    const Value* p = m.find(static_cast<double>(i));
    if (i % 3 == 0) {
      EXPECT_EQ(p, nullptr) << i;
    } else {
      ASSERT_NE(p, nullptr) << i;
      EXPECT_EQ(p->as_int(), i * 2);
    }
  }
  EXPECT_EQ(m[Value::tuple({1.0, 2})].as_str(), "t");
  // Key 0 was erased, so the first entry left is key 1.
  EXPECT_EQ(m.entries()[0].first.as_int(), 1);
  m.set_item(true, "one");  // replaces key 1 in place
  // The value at position 0 changed, so true matched key 1 without moving it.
  EXPECT_EQ(m.entries()[0].second.as_str(), "one");
}

TEST(MapKeys, TextKeysFoundAlikeByTextAndByValue) {
  // node["type"]-style reads take a shortcut for text keys; it must agree
  // with the general lookup on small and indexed maps, also after erasing.
  for (int n : {3, 40}) {
    Value m = Value::map();
    for (int i = 0; i < n; ++i) m.set_item("k" + std::to_string(i), i);
    m.set_item(7, "int key");
    ASSERT_TRUE(m.erase("k1"));
    for (int i = 0; i < n; ++i) {
      std::string key = "k" + std::to_string(i);
      // Both paths must return the same pointer, nullptr for the erased k1 included.
      EXPECT_EQ(m.find(key.c_str()), m.find(Value(key))) << key;
      if (i != 1) {
        // k1 is skipped because operator[] throws on a missing key.
        EXPECT_EQ(m[key.c_str()].as_int(), i);
      }
    }
    EXPECT_FALSE(m.contains("7"));
    EXPECT_TRUE(m.get("k1").is_none());
    try {
      m["k1"];
      FAIL();
    } catch (const KeyError& e) {
      // The display is the kind, a colon and the key's repr.
      EXPECT_EQ(e.display(), "KeyError: 'k1'");
    }
  }
}

TEST(MapKeys, UnhashableKeysRaiseTypeError) {
  Value m = Value::map({{"a", 1}});
  // A tuple is hashable only if all its items are, so a tuple holding a list is refused.
  const Value bad_keys[] = {Value::list({1}), Value::map(), Value::set({1}), Value::tuple({1, Value::list()})};
  for (const Value& key : bad_keys) {
    try {
      m.set_item(key, 1);
      FAIL() << "accepted " << key;
    } catch (const TypeError& e) {
      // rfind at position 0 is a starts-with test; the type name after the prefix differs per key.
      EXPECT_EQ(e.message().rfind("unhashable type: ", 0), 0u) << e.message();
    }
    // Lookups and set inserts check hashability just as map inserts do.
    EXPECT_THROW(m.find(key), TypeError);
    EXPECT_THROW(Value::set().add(key), TypeError);
  }
  try {
    m[Value::list()];
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "unhashable type: 'list'");
  }
}

TEST(MapReads, IndexRaisesKeyErrorAndGetGivesNone) {
  Value node = from_json_text(R"({"type": "binop", "op": "+", "lineno": null})");
  EXPECT_EQ(node["type"].as_str(), "binop");
  try {
    node["left"];
    FAIL() << "no KeyError";
  } catch (const KeyError& e) {
    // The message is the key's repr, quotes included; key() returns the key itself.
    EXPECT_EQ(e.message(), "'left'");
    EXPECT_EQ(e.key().as_str(), "left");
  }
  EXPECT_TRUE(node.get("left").is_none());
  EXPECT_EQ(node.get("left", 5).as_int(), 5);
  // find tells a missing key (nullptr) from a key holding None, while get returns None for both.
  EXPECT_EQ(node.find("left"), nullptr);
  ASSERT_NE(node.find("lineno"), nullptr);  // present, holding none
  EXPECT_TRUE(node.find("lineno")->is_none());
  // Integer keys, 0 included, are keys and never taken for a null text.
  Value by_int = Value::map({{0, "zero"}, {1, "one"}});
  EXPECT_EQ(by_int.find(0)->as_str(), "zero");
  EXPECT_EQ(by_int.get(0).as_str(), "zero");
  EXPECT_TRUE(by_int.contains(0));
  EXPECT_EQ(by_int[0].as_str(), "zero");
  // get on None raises AttributeError, and indexing an int by text raises TypeError.
  EXPECT_THROW(Value().get("x"), AttributeError);
  EXPECT_THROW(Value(3)["x"], TypeError);
}

TEST(Sequences, IndexingIterationAndKinds) {
  Value l = Value::list({1, "a", 2.5});
  EXPECT_EQ(l[0].as_int(), 1);
  // -1 on three items is index 2; -4 gives 3 - 4 = -1, still below 0, so it raises IndexError.
  EXPECT_EQ(l[-1].as_float(), 2.5);
  EXPECT_EQ(l[std::size_t{1}].as_str(), "a");
  EXPECT_THROW(l[3], IndexError);
  EXPECT_THROW(l[-4], IndexError);
  EXPECT_THROW(l["a"], TypeError);
  // Lists and tuples stay distinct: never equal, different text.
  Value t = Value::tuple({1, "a", 2.5});
  EXPECT_FALSE(l == t);
  EXPECT_TRUE(t == Value::tuple({1.0, "a", 2.5}));
  EXPECT_EQ(py_tuple(l), t);
  EXPECT_TRUE(py_list(t).is_list());
  // Tuples and texts are immutable.
  EXPECT_THROW(t.set_item(0, 5), TypeError);
  // A tuple has no append at all, so this is AttributeError, not the TypeError of item assignment.
  EXPECT_THROW(t.append(5), AttributeError);
  EXPECT_THROW(Value("ab").set_item(0, "c"), TypeError);
  // Python `in` and iteration.
  EXPECT_TRUE(l.contains(1.0));
  EXPECT_TRUE(Value("hello").contains("ell"));
  // Map iteration yields keys in insertion order, so item 1 is "j".
  EXPECT_EQ(Value::map({{"k", 1}, {"j", 2}}).iterate()[1].as_str(), "j");
  // iterate and size count characters, not bytes: three bytes here read as two characters.
  EXPECT_EQ(Value("h\xc3\xa9").iterate().size(), 2u);
  EXPECT_EQ(Value("h\xc3\xa9").size(), 2u);
}

TEST(Sharing, CopiesShareListsAndMapsLikePython) {
  Value a = Value::list({1});
  // Copying a Value copies the handle: b and a are one list, so the append shows through a.
  Value b = a;
  b.append(2);
  EXPECT_EQ(a.repr(), "[1, 2]");
  EXPECT_TRUE(a.is(b));
  // A nested container reached through a const reference is still mutable.
  Value data = Value::map({{"S", Value::list({Value::tuple({1, 2})})}});
  // data["S"] is a handle to the stored list, so the append changes the map's own list.
  data["S"].append(Value::tuple({3, 4}));
  EXPECT_EQ(data["S"].size(), 2u);
  Value s = data["S"];
  // Wrapping a list in place keeps the very list object.
  Value wrapped = Value::map({{"elements", data["S"]}});
  // The old list moves into the new map as the same object, not as a copy.
  data.set_item("S", wrapped);
  EXPECT_TRUE(data["S"]["elements"].is(s));
  // Equal but distinct objects are not `is`.
  EXPECT_TRUE(Value::list({1}) == Value::list({1}));
  EXPECT_FALSE(Value::list({1}).is(Value::list({1})));
}

TEST(Sharing, IdentityRegistryAndCopies) {
  Value n1 = Value::map({{"type", "name"}});
  Value n2 = Value::map({{"type", "name"}});  // equal, but another node
  // IdentityHash and IdentityEq key by object identity: the equal maps n1 and n2 take two entries,
  // and a copy of n1 finds n1's entry.
  std::unordered_map<Value, int, IdentityHash, IdentityEq> registry;
  registry[n1] = 1;
  registry[n2] = 2;
  EXPECT_EQ(registry.size(), 2u);
  Value n1_again = n1;
  EXPECT_EQ(registry.at(n1_again), 1);

  Value shared = Value::list({1});
  Value outer = Value::map({{"a", shared}, {"b", shared}});
  // shallow_copy makes a new outer map that holds the same child objects.
  Value shallow = outer.shallow_copy();
  EXPECT_FALSE(shallow.is(outer));
  EXPECT_TRUE(shallow["a"].is(shared));
  // deep_copy copies the children too; one child under two keys becomes one copy under both.
  Value deep = outer.deep_copy();
  EXPECT_FALSE(deep["a"].is(shared));
  EXPECT_TRUE(deep["a"].is(deep["b"]));  // aliasing inside is preserved
  EXPECT_EQ(deep, outer);
}

TEST(Equality, PythonRulesAcrossKinds) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_FALSE(Value(std::nan("")) == Value(std::nan("")));
  // Exact int/float comparison, no rounding through double.
  EXPECT_FALSE(Value(INT64_C(9007199254740993)) == Value(9007199254740992.0));
  // 9007199254740993 has no exact double; rounding it would give 9007199254740992.0, so only an
  // exact comparison finds the float smaller.
  EXPECT_TRUE(py_lt(Value(9007199254740992.0), Value(INT64_C(9007199254740993))));
  // INT64_MAX as a double rounds up to 9223372036854775808.0, so only an exact comparison keeps
  // the two unequal.
  EXPECT_FALSE(Value(INT64_MAX) == Value(9223372036854775808.0));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_EQ(Value::map({{"a", 1}, {"b", 2}}), Value::map({{"b", 2}, {"a", 1.0}}));
  EXPECT_EQ(Value::set({1, 2}), Value::set({2.0, 1}));
  // Equal values must hash alike, -0.0 and 0 included, or map lookups across number kinds would
  // miss.
  EXPECT_EQ(Value(1).hash(), Value(1.0).hash());
  EXPECT_EQ(Value(-0.0).hash(), Value(0).hash());
  EXPECT_EQ(Value::tuple({1, 2}).hash(), Value::tuple({true, 2.0}).hash());
}

TEST(Ordering, PythonLessThan) {
  EXPECT_TRUE(py_lt(1, 1.5));
  // Texts order by code point, so uppercase "B" comes before lowercase "a".
  EXPECT_TRUE(py_lt("B", "a"));
  EXPECT_TRUE(py_lt("z", "\xc3\xa9"));  // code point order
  EXPECT_TRUE(py_lt(Value::tuple({1, "b"}), Value::tuple({1, "c"})));
  EXPECT_TRUE(py_lt(Value::list({1}), Value::list({1, 0})));
  try {
    py_lt(1, "a");
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "'<' not supported between instances of 'int' and 'str'");
  }
  EXPECT_THROW(py_lt(Value::list({1}), Value::tuple({1})), TypeError);
}

TEST(Integers, OverflowIsReportedNeverWrapped) {
  // Each case leaves the int64 range: for example, 4611686018427387904 * 2 is 9223372036854775808,
  // one past INT64_MAX, and the float 9.3e18 is above it too.
  const std::function<Value()> overflowing[] = {
      [] { return py_add(INT64_MAX, 1); },
      [] { return py_sub(INT64_MIN, 1); },
      [] { return py_mul(INT64_C(4611686018427387904), 2); },
      [] { return py_neg(INT64_MIN); },
      [] { return py_floordiv(INT64_MIN, -1); },
      [] { return Value(UINT64_MAX); },
      [] { return py_int(9.3e18); },
      [] { return py_int("9223372036854775808"); },
      [] { return from_json_text("[18446744073709551616]"); },
  };
  for (const auto& f : overflowing) EXPECT_THROW(f(), OverflowError);
  // The bounds themselves fit: INT64_MIN parses from text, and a sum reaching exactly INT64_MAX
  // succeeds.
  EXPECT_EQ(py_int("-9223372036854775808").as_int(), INT64_MIN);
  EXPECT_EQ(py_add(INT64_MAX - 1, 1).as_int(), INT64_MAX);
  EXPECT_EQ(Value(std::uint64_t{INT64_MAX}).as_int(), INT64_MAX);
  // A float operand leaves int arithmetic, as in Python.
  EXPECT_TRUE(py_add(INT64_MAX, 1.0).is_float());
}

TEST(Arithmetic, MatchesPython) {
  // Expected results from Python 3.11.
  struct Case {
    Value (*op)(const Value&, const Value&);
    Value a, b;
    const char* expected;
  };
  // Floor division rounds toward negative infinity and the remainder takes the divisor's sign: -7
  // // 2 = -4, so -7 % 2 = -7 - 2 * (-4) = 1; 7 // -2 = -4, so 7 % -2 = 7 - 8 = -1.
  const Case cases[] = {
      {py_floordiv, -7, 2, "-4"},
      {py_mod, -7, 2, "1"},
      {py_mod, 7, -2, "-1"},
      {py_floordiv, 7, -2, "-4"},
      {py_floordiv, -7.5, 2, "-4.0"},
      {py_mod, -7.5, 2, "0.5"},
      {py_mod, 5.0, -3, "-1.0"},
      {py_mod, -0.0, 3, "0.0"},
      {py_floordiv, 1, 3.0, "0.0"},
      {py_floordiv, -1, 3.0, "-1.0"},
      {py_truediv, 7, 2, "3.5"},
      {py_truediv, 1, 3, "0.3333333333333333"},
      {py_add, 0.1, 0.2, "0.30000000000000004"},
      {py_add, true, true, "2"},
      {py_mul, 3, 0.5, "1.5"},
      {py_add, "ab", "c", "'abc'"},
      {py_add, Value::list({1}), Value::list({2}), "[1, 2]"},
      {py_mul, Value::tuple({1}), 3, "(1, 1, 1)"},
      {py_mul, "ab", -1, "''"},
      {py_sub, 2, 0.5, "1.5"},
  };
  // Comparing repr makes the kind count, so "-4" and "-4.0" differ.
  for (const auto& c : cases) EXPECT_EQ(c.op(c.a, c.b).repr(), c.expected) << c.a << " " << c.b;

  struct Err {
    Value (*op)(const Value&, const Value&);
    Value a, b;
    const char* message;
  };
  const Err zero[] = {
      {py_truediv, 1, 0, "division by zero"},
      {py_truediv, 1.0, 0, "float division by zero"},
      {py_floordiv, 1, 0, "integer division or modulo by zero"},
      {py_floordiv, 1.0, 0.0, "float floor division by zero"},
      {py_mod, 1, 0, "integer modulo by zero"},
      {py_mod, 1.5, 0, "float modulo"},
  };
  for (const auto& e : zero) {
    try {
      e.op(e.a, e.b);
      // ADD_FAILURE, unlike FAIL, lets the loop go on to the next case.
      ADD_FAILURE() << e.message;
    } catch (const ZeroDivisionError& z) {
      EXPECT_EQ(z.message(), e.message);
    }
  }
  try {
    // Operand order picks the message: text first reports a failed concatenation, while an int
    // first reports the unsupported operand types.
    py_add("a", 1);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "can only concatenate str (not \"int\") to str");
  }
  try {
    py_add(1, "a");
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "unsupported operand type(s) for +: 'int' and 'str'");
  }
}

TEST(Conversions, IntAndFloatFromValues) {
  // py_int truncates toward zero, so -2.9 becomes -2.
  EXPECT_EQ(py_int(-2.9).as_int(), -2);
  // Surrounding spaces are ignored, and single underscores between digits are allowed.
  EXPECT_EQ(py_int(" 1_000 ").as_int(), 1000);
  EXPECT_EQ(py_int(true).as_int(), 1);
  EXPECT_EQ(py_float("1e-5").repr(), "1e-05");
  EXPECT_EQ(py_float(" -Infinity ").repr(), "-inf");
  // Text too large for a float gives inf, not an error.
  EXPECT_EQ(py_float("1e400").repr(), "inf");
  EXPECT_EQ(py_float(3).repr(), "3.0");
  try {
    py_int("1.5");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "invalid literal for int() with base 10: '1.5'");
  }
  for (const char* bad : {"", "0x10", "1__0", "_1", "nan(1)", "1e", "abc"}) {
    EXPECT_THROW(py_float(bad), ValueError) << bad;
  }
  // NaN has no int value (ValueError); None is no number at all (TypeError).
  EXPECT_THROW(py_int(std::nan("")), ValueError);
  EXPECT_THROW(py_int(Value()), TypeError);
  // as_int reads ints and bools but does not parse text as py_int does.
  EXPECT_THROW(Value("x").as_int(), TypeError);
  EXPECT_EQ(Value(true).as_int(), 1);
  EXPECT_EQ(Value(2).as_float(), 2.0);
  EXPECT_FALSE(Value(0.0).truthy());
  // A tuple holding only None is non-empty, so it is true.
  EXPECT_TRUE(Value::tuple({Value()}).truthy());
}

}  // namespace
