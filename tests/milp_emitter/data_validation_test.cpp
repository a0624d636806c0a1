// Data validation helpers: range-bound evaluation, the shape check, set
// elements and keys, dimension labels and flattening.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "milp_emitter/data_validation.h"
#include "milp_emitter/generator_test_util.h"

namespace milp_emitter {
namespace {

using milp_emitter::testing::J;
using Mode = DataPass::TypeRead;

// Where the wording of an error is not ours, a table gives only "Kind:".
::testing::AssertionResult same_outcome(const std::string& got, const std::string& expected) {
  // An expected text ending in ':' is matched only as a prefix, so "ValueError:" accepts any
  // ValueError message. An empty expected text is never a prefix pattern and is compared exactly.
  const bool kind_only = !expected.empty() && expected.back() == ':';
  // rfind with start position 0 can only match at the very beginning, which makes it a prefix
  // test.
  if (kind_only ? got.rfind(expected, 0) == 0 : got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got \"" << got << "\", expected \"" << expected << "\"";
}

// What a call raised: "Kind: message", or "ok <result>".
std::string outcome(const std::function<std::string()>& fn) {
  // A successful call yields "ok " plus its result, so a call returning an empty string yields "ok
  // " with a trailing space.
  try {
    return "ok " + fn();
  } catch (const mavrek::Exception& e) {
    return e.display();
  }
}

// The fixture's syntax tree carries nothing but the declarations list given as JSON text.
Value root(std::string_view declarations) { return Value::map({{"declarations", J(declarations)}}); }

// A generator over `declarations` and a pass whose working data is `data`.
struct Fixture {
  // gen is declared before pass, so it is constructed first; pass is built from gen and
  // gen.data_dict and needs them to exist already.
  GurobiCodeGenerator gen;
  DataPass pass;
  Fixture(std::string_view declarations, std::string_view data)
      : gen(root(declarations), J(data)), pass(gen, gen.data_dict) {
    // The pass starts from a shallow copy of the generator's data, and individual tests may
    // replace or read it through working_data.
    pass.working_data = gen.data_dict.shallow_copy();
  }
};

// The %s is replaced verbatim by JSON text, so the value may be any JSON: num("\" 12 \"") gives
// the string " 12 " and num("true") gives a boolean.
const char* kNum = R"({"type": "number", "value": %s})";
std::string num(const std::string& v) {
  std::string s = kNum;
  // The length 2 passed to replace covers exactly the two characters of "%s".
  return s.replace(s.find("%s"), 2, v);
}
std::string name(const std::string& n) { return R"({"type": "name", "value": ")" + n + "\"}"; }
// Nodes nest by passing built JSON as operands: binop("+", binop("*", name("n"), num("2")),
// num("1")) reads as n*2+1, which is 9 with n = 4.
std::string binop(const std::string& op, const std::string& l, const std::string& r) {
  return R"({"type": "binop", "op": ")" + op + R"(", "left": )" + l + R"(, "right": )" + r + "}";
}

TEST(RangeBoundEvaluation, TableOfBoundsInBothReadingModes) {
  // Here n is whole, h = 2.5 is not whole, and s = "7" is a string that reads as a whole number.
  // big is the largest 64-bit integer, so doubling it must overflow.
  Fixture f("[]", R"({"n": 4, "h": 2.5, "s": "7", "bad": "x", "big": 9223372036854775807})");
  // Each case gives the expected outcome of evaluating the bound in both reading modes, in the
  // "Kind: message" or "ok <value>" form.
  struct Case {
    std::string expr;
    std::string lenient;
    std::string strict;  // empty: same as lenient
  };
  // Where the two modes differ, lenient reports a malformed node as an unsupported bound
  // expression printed with the node's repr. Strict raises the underlying KeyError or TypeError,
  // or names the unsupported operator.
  const std::vector<Case> cases = {
      {num("3"), "ok 3", ""},
      {num("5.0"), "ok 5", ""},
      {num("\" 12 \""), "ok 12", ""},
      {num("\"1_000\""), "ok 1000", ""},
      {num("true"), "ok 1", ""},
      {num("3.9"), "SemanticError: Range 'R' has a bound that is not a whole number: 3.9.", ""},
      {num("\"2.5\""), "ValueError:", ""},
      {name("n"), "ok 4", ""},
      {name("s"), "ok 7", ""},
      {name("h"), "SemanticError: Range 'R' has a bound that is not a whole number: 2.5.", ""},
      // A name the data lacks: the range and the name.
      {name("m"), "SemanticError: Range 'R' takes a bound from 'm', which has no value in the data.", ""},
      {binop("+", binop("*", name("n"), num("2")), num("1")), "ok 9", ""},
      // "/" is real division: whole results are used, others refused.
      {binop("/", name("n"), num("2")), "ok 2", ""},
      {binop("/", name("n"), num("3")),
       "SemanticError: Range 'R' has a bound that is not a whole number: 1.3333333333333333.", ""},
      // div and mod truncate toward zero.
      {binop("div", binop("-", num("0"), num("7")), num("2")), "ok -3", ""},
      {binop("mod", binop("-", num("0"), num("7")), num("2")), "ok -1", ""},
      {binop("div", name("n"), num("0")), "ZeroDivisionError:", ""},
      {binop("*", name("big"), num("2")), "OverflowError:", ""},
      {binop("^", num("7"), num("2")),
       "Exception: Unsupported range bound expr: {'type': 'binop', 'op': '^', 'left': {'type': 'number', 'value': "
       "7}, 'right': {'type': 'number', 'value': 2}}",
       "Exception: Unsupported binop in range bound expr: ^"},
      // Operands are evaluated before the operator is looked at.
      {binop("^", name("m"), num("2")),
       "SemanticError: Range 'R' takes a bound from 'm', which has no value in the data.", ""},
      // A negated operand, as in `-n..n`.
      {binop("+", num("1"), R"({"type": "uminus", "value": {"type": "number", "value": 1}})"), "ok 0", ""},
      {R"({"type": "uminus", "value": {"type": "name", "value": "n"}})", "ok -4", ""},
      // An unsupported operand is reported alone.
      {binop("+", num("1"), R"({"type": "string_literal", "value": "a"})"),
       "Exception: Unsupported range bound expr: {'type': 'string_literal', 'value': 'a'}", ""},
      {R"({"value": 3})", "Exception: Unsupported range bound expr: {'value': 3}", "KeyError: 'type'"},
      {"5", "Exception: Unsupported range bound expr: 5", "TypeError:"},
      {"\"n\"", "Exception: Unsupported range bound expr: n", "TypeError:"},
      {"null", "Exception: Unsupported range bound expr: None", "TypeError:"},
  };
  // Each expression is evaluated twice on the same fixture data, once per mode.
  for (const Case& c : cases) {
    const Value expr = J(c.expr);
    auto eval = [&](Mode mode) {
      // The range name "R" passed here is the name the messages quote. The result is printed with
      // to_string, so "ok 5" for the number 5.0 shows that a whole-valued real comes back as an
      // integer.
      return outcome([&] { return std::to_string(f.pass.eval_bound(expr, f.pass.working_data, mode, "R")); });
    };
    EXPECT_TRUE(same_outcome(eval(Mode::Lenient), c.lenient)) << c.expr;
    EXPECT_TRUE(same_outcome(eval(Mode::Strict), c.strict.empty() ? c.lenient : c.strict)) << c.expr;
  }
}

// Bounds are taken from the dimension node when it carries both ends, then from the range's
// declaration, then from range data in the data file.
TEST(RangeBoundEvaluation, GetRangeBoundsPrefersNodeThenDeclarationThenRangeData) {
  // R's declared end is n-1, so with n = 4 it declares 0..3. X is declared external without
  // bounds. D exists only as range data, with its start written as the string "2". L is a plain
  // list.
  Fixture f(R"([{"type": "range_declaration_inline", "name": "R",
                 "start": {"type": "number", "value": 0},
                 "end": {"type": "binop", "op": "-", "left": {"type": "name", "value": "n"},
                         "right": {"type": "number", "value": 1}}},
                {"type": "range_declaration_external", "name": "X"}])",
            R"({"n": 4, "D": {"type": "range_data", "start": "2", "end": 5}, "L": [1, 2]})");
  auto bounds = [&](const std::string& node) {
    return outcome([&] {
      auto [s, e] = f.pass.get_range_bounds(J(node));
      return std::to_string(s) + ".." + std::to_string(e);
    });
  };
  // The node carries both ends, so they win over the declaration: 1..n gives 1..4.
  EXPECT_EQ(bounds(R"({"type": "named_range_dimension", "name": "R", "start": )" + num("1") +
                   ", \"end\": " + name("n") + "}"),
            "ok 1..4");
  // Without ends on the node, the declaration's 0..n-1 is evaluated, giving 0..3.
  EXPECT_EQ(bounds(R"({"type": "named_range_dimension", "name": "R"})"), "ok 0..3");
  // A node carrying only a start is not used at all, and the declaration's 0..3 is returned whole.
  EXPECT_EQ(bounds(R"({"type": "named_range_dimension", "name": "R", "start": )" + num("7") + "}"), "ok 0..3");
  // D has no declaration, so its range data is used, and the string start "2" reads as 2.
  EXPECT_EQ(bounds(R"({"type": "named_range_dimension", "name": "D"})"), "ok 2..5");
  // An external range with no range data in the data file has no bounds to find.
  EXPECT_EQ(bounds(R"({"type": "named_range_dimension", "name": "X"})"),
            "SemanticError: Named range 'X' has no bounds.");
  EXPECT_EQ(bounds(R"({"type": "named_range_dimension", "name": "L"})"),
            "SemanticError: Named range 'L' has no bounds.");
  // A node without a name is reported with the name 'None'.
  EXPECT_EQ(bounds(R"({"type": "named_range_dimension"})"), "SemanticError: Named range 'None' has no bounds.");
}

// E runs from 5 to 3, so its length end - start + 1 is 3 - 5 + 1 = -1. M's end names a value the
// data lacks. K is a plain integer used as a set.
TEST(ShapeCheck, MessagesCountDimensionsFromOne) {
  Fixture f(R"([{"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
                 "end": {"type": "number", "value": 2}},
                {"type": "range_declaration_inline", "name": "E", "start": {"type": "number", "value": 5},
                 "end": {"type": "number", "value": 3}},
                {"type": "range_declaration_inline", "name": "M", "start": {"type": "number", "value": 1},
                 "end": {"type": "name", "value": "missing"}}])",
            R"({"I": {"elements": ["a", "b", "c"]}, "L": ["a", "b"], "N": null, "K": 3})");
  const std::string I = R"({"type": "named_set_dimension", "name": "I"})";
  const std::string R = R"({"type": "named_range_dimension", "name": "R"})";
  struct Case {
    std::string dims, data, expected;
  };
  // Only lengths down to the declared depth are checked: [1, [2, 3]] passes because nothing below
  // dimension 2 is examined. A map where an array is expected counts as a scalar. The set and
  // range dimensions N, absent, range_index and an empty dims list accept the data 5.
  const std::vector<Case> cases = {
      {"[" + I + "," + R + "]", "[[1, 2], [3, 4], [5, 6]]", "ok"},
      {"[" + I + "," + R + "]", "[[1, [2, 3]], [3, 4], [5, 6]]", "ok"},
      {"[" + I + "," + R + "]", "7", "SemanticError: Parameter 'cost' expected a 2D array, got scalar at dimension 1."},
      {"[" + I + "," + R + "]", "[[1, 2], [3, 4]]",
       "SemanticError: Parameter 'cost' data length 2 does not match declared dimension 'I' of length 3 at dimension "
       "1."},
      {"[" + I + "," + R + "]", "[[1, 2], [3], [5, 6]]",
       "SemanticError: Parameter 'cost' data length 1 does not match declared dimension 'R' of length 2 at dimension "
       "2."},
      {"[" + I + "," + R + "]", "[[1, 2], 9, [5, 6]]",
       "SemanticError: Parameter 'cost' expected a 1D array, got scalar at dimension 2."},
      {"[" + I + "]", R"({"a": 1, "b": 2, "c": 3})",
       "SemanticError: Parameter 'cost' expected a 1D array, got scalar at dimension 1."},
      {R"([{"type": "named_set_dimension", "name": "L"}])", "[1, 2]", "ok"},
      {R"([{"type": "named_set_dimension", "name": "N"}, )" + R + "]", "5", "ok"},
      {R"([{"type": "named_set_dimension", "name": "absent"}])", "5", "ok"},
      {R"([{"type": "range_index"}])", "5", "ok"},
      {"[]", "5", "ok"},
      {R"([{"type": "named_range_dimension", "name": "E"}])", "[]",
       "SemanticError: Parameter 'cost' data length 0 does not match declared dimension 'E' of length -1 at "
       "dimension 1."},
      {R"([{"type": "named_range_dimension", "name": "M"}])", "[]",
       "SemanticError: Range 'M' takes a bound from 'missing', which has no value in the data."},
      {R"([{"type": "named_set_dimension", "name": "K"}])", "[]", "TypeError:"},
  };
  for (const Case& c : cases) {
    // The dims come from the JSON list as separate nodes, the form check_shape takes.
    const std::vector<Value> dims = J(c.dims).items();
    const Value data = J(c.data);
    std::string got = outcome([&] {
      // Checking starts at dimension index 0, which the messages report as dimension 1. The name
      // "cost" is the parameter name quoted in every message.
      f.pass.check_shape(data, dims, 0, f.pass.working_data, "cost");
      return std::string();
    });
    // The lambda returns an empty string, so success arrives as "ok " and is trimmed to match the
    // table.
    if (got == "ok ") got = "ok";
    EXPECT_TRUE(same_outcome(got, c.expected)) << c.dims << " " << c.data;
  }
  // Tuples count as lists.
  const Value tuples = Value::tuple({Value::tuple({1, 2}), Value::tuple({3, 4}), Value::tuple({5, 6})});
  // Tuples are accepted in place of lists at both levels of the shape.
  EXPECT_NO_THROW(f.pass.check_shape(tuples, J("[" + I + "," + R + "]").items(), 0, f.pass.working_data, "cost"));
}

TEST(SetElementsAndKeys, ToKeyAndNormalizeSetElems) {
  // Lists become tuples at every depth, while strings and maps are kept as they are.
  EXPECT_EQ(DataPass::to_key(J("[1, [2, 3]]")).repr(), "(1, (2, 3))");
  // A one-element list becomes a one-element tuple, which repr writes with a trailing comma.
  EXPECT_EQ(DataPass::to_key(Value::tuple({1, Value::list({2})})).repr(), "(1, (2,))");
  EXPECT_EQ(DataPass::to_key(Value("ab")).repr(), "'ab'");
  EXPECT_EQ(DataPass::to_key(J(R"({"a": 1})")).repr(), "{'a': 1}");

  // Each result is wrapped in a list only so that repr shows the elements in order.
  auto norm = [](const Value& v) { return Value::list(DataPass::normalize_set_elems(v)).repr(); };
  // An {"elements": ...} wrapper is unwrapped, and its inner lists become tuples like keys do.
  EXPECT_EQ(norm(J(R"({"elements": [[1, "a"], [2, "b"]]})")), "[(1, 'a'), (2, 'b')]");
  // A null elements value, like no value at all, gives no elements.
  EXPECT_EQ(norm(J(R"({"elements": null})")), "[]");
  EXPECT_EQ(norm(Value()), "[]");
  // Duplicates are kept in their order of appearance, not removed.
  EXPECT_EQ(norm(J(R"(["x", "y", "x"])")), "['x', 'y', 'x']");
  // A map yields its keys, in order.
  EXPECT_EQ(norm(J(R"({"a": 1, "b": 2})")), "['a', 'b']");
  // A string is iterated character by character.
  EXPECT_EQ(norm(Value("abc")), "['a', 'b', 'c']");
  EXPECT_EQ(norm(J(R"({"elements": {"p": 1}})")), "['p']");
  // A plain integer cannot be iterated as elements and raises TypeError.
  EXPECT_THROW(norm(Value(5)), mavrek::TypeError);
}

// The data is tried first: S's data wins over its declared value. T's data is null, so its
// declared value is used. U has neither, and p is a parameter, not a set, so both give None. E has
// no declaration, and its empty list still counts as known elements.
TEST(SetElementsAndKeys, ResolveSetElemsFromDataThenDeclaration) {
  Fixture f(R"([{"type": "typed_set", "name": "S", "value": [9]},
                {"type": "typed_set", "name": "T", "value": [1, 2, 3]},
                {"type": "typed_set_external", "name": "U"},
                {"type": "parameter_external", "name": "p"}])",
            R"({"S": {"elements": ["a", "b"]}, "T": null, "E": []})");
  auto resolve = [&](const char* n) {
    DimLabels r = f.pass.resolve_set_elems(Value(n));
    // DimLabels is empty when the elements are unknown. That case is printed as "None" to tell it
    // apart from an empty list.
    return r ? Value::list(r->to_vector()).repr() : std::string("None");
  };
  EXPECT_EQ(resolve("S"), "['a', 'b']");
  EXPECT_EQ(resolve("T"), "[1, 2, 3]");
  EXPECT_EQ(resolve("U"), "None");
  EXPECT_EQ(resolve("p"), "None");
  EXPECT_EQ(resolve("E"), "[]");
}

TEST(SetElementsAndKeys, FullKeyFollowsTupleSetDimensions) {
  Fixture f(R"([{"type": "set_declaration", "name": "A"}, {"type": "set_of_tuples", "name": "T"}])", "{}");
  // A is a set of scalars and T a set of tuples, so a full key has two parts: a scalar, then a
  // tuple.
  f.pass.dims = J(R"([{"type": "named_set_dimension", "name": "A"},
                      {"type": "named_set_dimension", "name": "T"}])")
                    .items();
  // A list may stand for the tuple part, but a scalar in T's place, a tuple in A's place, a key
  // that is too short, or a bare string is not full.
  const std::vector<std::pair<Value, bool>> cases = {
      {Value::tuple({"a", Value::tuple({1, 2})}), true},
      {J(R"(["a", [1, 2]])"), true},
      {Value::tuple({"a", 1}), false},
      {Value::tuple({Value::tuple({"a"}), Value::tuple({1, 2})}), false},
      {Value::tuple({"a"}), false},
      {Value("a"), false},
  };
  for (const auto& [key, full] : cases) EXPECT_EQ(f.pass.is_full_key(key), full) << key.repr();
  f.pass.dims = {};
  // With no dimensions, only the empty tuple is a full key.
  EXPECT_TRUE(f.pass.is_full_key(Value::tuple()));
  EXPECT_FALSE(f.pass.is_full_key(Value::tuple({1})));
}

// Flattening with dims [set a, b; second dimension] into dict_val.
struct FlattenCase {
  std::string second_dim;  // JSON of the second dimension node
  // JSON of the data whose outer map keys come from set S.
  std::string data;
  std::string expected;  // repr of dict_val, or the error
};

TEST(Flattening, LabelsPositionsAndRowLengths) {
  Fixture f(R"([{"type": "typed_set", "name": "S", "value": ["a", "b"]},
                {"type": "typed_set", "name": "C", "value": ["x", "y", "z"]},
                {"type": "typed_set", "name": "One", "value": ["x"]},
                {"type": "typed_set", "name": "Twice", "value": ["x", "x"]},
                {"type": "range_declaration_inline", "name": "r", "start": {"type": "number", "value": 1},
                 "end": {"type": "number", "value": 3}}])",
            "{}");
  // The set data is replaced with plain lists, so each set's elements are resolved from the data.
  f.pass.working_data = J(R"({"S": ["a", "b"], "C": ["x", "y", "z"], "One": ["x"], "Twice": ["x", "x"]})");
  const std::string r13 =
      R"({"type": "named_range_dimension", "name": "r", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}})";
  // The range q is not declared, so its labels 5, 6 and 7 can only come from the node's own
  // bounds.
  const std::string r57 =
      R"({"type": "named_range_dimension", "name": "q", "start": {"type": "number", "value": 5}, "end": {"type": "number", "value": 7}})";
  // A scalar row takes the first label only when the set has a single element: One gives 'x',
  // while C gives position 1. The keys of a map row are used as written, whatever the range. Twice
  // labels both values 'x', so the later value 2 replaces the first.
  const std::vector<FlattenCase> cases = {
      {r13, R"({"a": [10, 20, 30], "b": [40, 50, 60]})",
       "{('a', 1): 10, ('a', 2): 20, ('a', 3): 30, ('b', 1): 40, ('b', 2): 50, ('b', 3): 60}"},
      {r57, R"({"a": [10, 20, 30]})", "{('a', 5): 10, ('a', 6): 20, ('a', 7): 30}"},
      // The declaration's bounds stand in for a node that carries none.
      {R"({"type": "named_range_dimension", "name": "r"})", R"({"a": [1, 2, 3]})",
       "{('a', 1): 1, ('a', 2): 2, ('a', 3): 3}"},
      {R"({"type": "named_set_dimension", "name": "C"})", R"({"a": [1, 2, 3]})",
       "{('a', 'x'): 1, ('a', 'y'): 2, ('a', 'z'): 3}"},
      // A row shorter than its range covers the range's first labels; a
      // longer row, or a row of another length than its set, is refused.
      {r13, R"({"a": [10, 20, 30], "b": [40, 50]})",
       "{('a', 1): 10, ('a', 2): 20, ('a', 3): 30, ('b', 1): 40, ('b', 2): 50}"},
      {r57, R"({"a": [10, 20]})", "{('a', 5): 10, ('a', 6): 20}"},
      {r13, R"({"a": [10, 20, 30, 40]})",
       "SemanticError: Parameter 'cost' data length 4 does not match declared dimension 'r' of length 3 at dimension "
       "2."},
      {R"({"type": "named_set_dimension", "name": "C"})", R"({"a": [1, 2]})",
       "SemanticError: Parameter 'cost' data length 2 does not match declared dimension 'C' of length 3 at dimension "
       "2."},
      // A set without known elements is labelled by position from 1.
      {R"({"type": "named_set_dimension", "name": "unknown"})", R"({"a": [1, 2]})", "{('a', 1): 1, ('a', 2): 2}"},
      {r13, R"({"a": 7})", "{('a', 1): 7}"},
      {R"({"type": "named_set_dimension", "name": "One"})", R"({"a": 7})", "{('a', 'x'): 7}"},
      {R"({"type": "named_set_dimension", "name": "C"})", R"({"a": 7})", "{('a', 1): 7}"},
      {r13, R"({"a": {"x": 1, "q": 2}})", "{('a', 'x'): 1, ('a', 'q'): 2}"},
      {R"({"type": "named_set_dimension", "name": "Twice"})", R"({"a": [1, 2]})", "{('a', 'x'): 2}"},
      {r13, "{}", "{}"},
      {R"({"type": "unknown_dim"})", R"({"a": [1, 2]})", "{('a', 1): 1, ('a', 2): 2}"},
  };
  for (const FlattenCase& c : cases) {
    // The parameter name is quoted in the error messages.
    f.pass.param_name = "cost";
    f.pass.dims = {J(R"({"type": "named_set_dimension", "name": "S"})"), J(c.second_dim)};
    // Labels, starts and dict_val are rebuilt for each case, so no entries or labels carry over
    // from the previous case.
    f.pass.labels_per_dim.clear();
    f.pass.starts_per_dim.clear();
    for (const Value& d : f.pass.dims) f.pass.labels_per_dim.push_back(f.pass.dim_labels(d));
    for (const Value& d : f.pass.dims) f.pass.starts_per_dim.push_back(f.pass.dim_start(d));
    f.pass.dict_val = Value::map();
    const std::string got = outcome([&] {
      std::vector<Value> prefix;
      f.pass.flatten(J(c.data), 0, prefix);
      return f.pass.dict_val.repr();
    });
    // Error outcomes are compared bare, while results get the "ok " prefix that outcome adds.
    EXPECT_EQ(got, c.expected.rfind("SemanticError", 0) == 0 ? c.expected : "ok " + c.expected)
        << c.second_dim << " " << c.data;
  }
  // A tuple key stays one component; keys 1, 1.0 and True are one key.
  f.pass.dims = {J(R"({"type": "unknown_dim"})"), J(R"({"type": "unknown_dim"})")};
  // Neither dimension has labels or a start, so positions are numbered from 1.
  f.pass.labels_per_dim = {std::nullopt, std::nullopt};
  f.pass.starts_per_dim = {std::nullopt, std::nullopt};
  f.pass.dict_val = Value::map();
  std::vector<Value> prefix;
  // The tuple key ('p', 1) stays one component, and the inner [5] is labelled by position 1,
  // giving (('p', 1), 1).
  f.pass.flatten(Value::map({{Value::tuple({"p", 1}), J("[5]")}}), 0, prefix);
  Value collapse = Value::map();
  // In a Value map, 1, 1.0 and true are one key: the key keeps its first form, 1, and each
  // set_item replaces the value, so only "third" survives.
  collapse.set_item(1, J(R"({"k": "first"})"));
  collapse.set_item(1.0, J(R"({"k": "second"})"));
  collapse.set_item(true, J(R"({"k": "third"})"));
  // dict_val is not cleared between the two flatten calls, so both results appear together.
  f.pass.flatten(collapse, 0, prefix);
  EXPECT_EQ(f.pass.dict_val.repr(), "{(('p', 1), 1): 5, (1, 'k'): 'third'}");
}

TEST(Flattening, RangeLabelsAndStarts) {
  Fixture f("[]", R"({"n": 2})");
  auto labels = [&](const std::string& node) {
    DimLabels l = f.pass.dim_labels(J(node));
    return l ? Value::list(l->to_vector()).repr() : std::string("None");
  };
  // A range whose start is above its end has no labels.
  EXPECT_EQ(
      labels(
          R"({"type": "range_index", "start": {"type": "number", "value": 3}, "end": {"type": "number", "value": 2}})"),
      "[]");
  // The end is read from the data, n = 2, giving 0..2.
  EXPECT_EQ(
      labels(
          R"({"type": "range_index", "start": {"type": "number", "value": 0}, "end": {"type": "name", "value": "n"}})"),
      "[0, 1, 2]");
  EXPECT_EQ(labels(R"({"type": "other"})"), "None");
  // An unnamed range is named by its bounds when one is not whole.
  try {
    labels(R"({"type": "range_index", "start": {"type": "number", "value": 1},
               "end": {"type": "binop", "op": "/", "left": {"type": "name", "value": "n"},
                       "right": {"type": "number", "value": 4}}})");
    ADD_FAILURE() << "no error";
  } catch (const mavrek::SemanticError& e) {
    EXPECT_STREQ(e.what(), "Range '1..n/4' has a bound that is not a whole number: 0.5.");
  }
  // A range_index without a start, or a set dimension without a name, raises KeyError instead of
  // being skipped.
  EXPECT_THROW(labels(R"({"type": "range_index", "end": {"type": "number", "value": 2}})"), mavrek::KeyError);
  EXPECT_THROW(labels(R"({"type": "named_set_dimension"})"), mavrek::KeyError);
  // The start is reported even when the range is empty, as 3 for 3..2. Set dimensions have no
  // start.
  EXPECT_EQ(
      f.pass.dim_start(J(
          R"({"type": "range_index", "start": {"type": "number", "value": 3}, "end": {"type": "number", "value": 2}})")),
      std::optional<std::int64_t>(3));
  EXPECT_EQ(f.pass.dim_start(J(R"({"type": "named_set_dimension", "name": "S"})")), std::nullopt);
}

TEST(Flattening, PositionWalk) {
  // The walk visits leaves depth first, giving each leaf the list of indices that leads to it.
  auto walk = [](const Value& v) {
    std::string out;
    DataPass::flatten_positions(v, [&](const std::vector<std::size_t>& pos, const Value& leaf) {
      std::vector<Value> p(pos.begin(), pos.end());
      out += "(" + Value::tuple(p).repr() + ", " + leaf.repr() + ") ";
    });
    return out;
  };
  EXPECT_EQ(walk(J("[[1, 2], [3]]")), "((0, 0), 1) ((0, 1), 2) ((1, 0), 3) ");
  // Leaves may sit at different depths: 3 is reached at position (1,).
  EXPECT_EQ(walk(J("[[1, 2], 3]")), "((0, 0), 1) ((0, 1), 2) ((1,), 3) ");
  EXPECT_EQ(walk(J("[]")), "");
  // Empty lists yield nothing, but they still use up their index, so 5 is at (1, 0).
  EXPECT_EQ(walk(J("[[], [5]]")), "((1, 0), 5) ");
  // A scalar root is a single leaf at the empty position.
  EXPECT_EQ(walk(Value(7)), "((), 7) ");
  // Tuples are walked into like lists, while a map is a leaf as a whole.
  EXPECT_EQ(walk(Value::list({Value::tuple({1, 2})})), "((0, 0), 1) ((0, 1), 2) ");
  EXPECT_EQ(walk(J(R"([{"k": 1}])")), "((0,), {'k': 1}) ");
}

// A typed_set or a set_declaration counts as a scalar set, while a set of tuples or a parameter
// does not.
TEST(Flattening, AllNamedScalarSetDimensions) {
  Fixture f(R"([{"type": "typed_set", "name": "A"}, {"type": "set_declaration", "name": "B"},
                {"type": "set_of_tuples", "name": "T"}, {"type": "parameter_external", "name": "p"}])",
            "{}");
  auto test = [&](const std::string& dims) {
    return f.pass.all_named_scalar_set_dims(J(R"({"type": "parameter_external_indexed", "dimensions": )" + dims + "}"));
  };
  EXPECT_TRUE(test(R"([{"type": "named_set_dimension", "name": "A"}, {"type": "named_set_dimension", "name": "B"}])"));
  // An empty dimension list gives false, not a vacuous true.
  EXPECT_FALSE(test("[]"));
  EXPECT_FALSE(test(R"([{"type": "named_set_dimension", "name": "T"}])"));
  EXPECT_FALSE(test(R"([{"type": "named_set_dimension", "name": "p"}])"));
  // A range dimension fails even when its name is a scalar set.
  EXPECT_FALSE(test(R"([{"type": "named_range_dimension", "name": "A"}])"));
}

TEST(DataJson, NoneNonFiniteAndTupleKeysUseScriptForms) {
  // Only null changes, to None, while true is written as given.
  EXPECT_EQ(DataPass::json_text(J(R"([{"f1": 1, "f2": "x", "ok": true, "n": null}])")),
            R"([{"f1": 1, "f2": "x", "ok": true, "n": None}])");
  // Small reals use exponent form, and infinity and NaN are written as float('inf') and
  // float('nan').
  EXPECT_EQ(DataPass::json_text(Value::list(
                {Value(1.5), Value(1e-05), Value(std::numeric_limits<double>::infinity()), Value(std::nan(""))})),
            "[1.5, 1e-05, float('inf'), float('nan')]");
  EXPECT_EQ(DataPass::json_text(Value("\xc3\xa9")), R"("\u00e9")");
  // A tuple key is written in its repr form, a string key in double quotes, and a missing key as
  // None.
  EXPECT_EQ(DataPass::json_key_text(Value::tuple({"a", 1})), "('a', 1)");
  EXPECT_EQ(DataPass::json_key_text(Value("a")), "\"a\"");
  EXPECT_EQ(DataPass::json_key_text(Value()), "None");
  // A set value has no written form and raises TypeError.
  EXPECT_THROW(DataPass::json_text(Value::set({1})), mavrek::TypeError);
}

}  // namespace
}  // namespace milp_emitter
