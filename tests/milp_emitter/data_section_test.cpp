// The data section: order of its lines, literal forms, and which data errors
// end the generation and which only hand a parameter to a later step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <limits>
#include <string>
#include <vector>

#include "milp_emitter/generator_test_util.h"

namespace milp_emitter {
namespace {

using milp_emitter::testing::J;
using Lines = std::vector<std::string>;

// Log records of the generator while an object lives.
struct LogCapture {
  std::vector<std::string> records;
  LogCapture() {
    Logger::set_level(LogLevel::Debug);
    Logger::set_sink([this](LogLevel, const std::string&, const std::string& m) { records.push_back(m); });
  }
  ~LogCapture() {
    Logger::set_sink({});
    Logger::set_level(LogLevel::Info);
  }
  bool has(const std::string& m) const {
    for (const auto& r : records)
      if (r == m) return true;
    return false;
  }
};

struct Section {
  Lines lines;
  std::set<std::string> dict_params;
};

Section data_section_of(const Value& declarations, const Value& data) {
  GurobiCodeGenerator gen(Value::map({{"declarations", declarations}}), data);
  gen._generate_data_declarations(gen.data_dict);
  return {gen.gurobi_code_lines, gen.dict_params};
}
Section data_section(const std::string& declarations, const std::string& data) {
  return data_section_of(J(declarations), J(data));
}

// The error text of a data section that must fail.
std::string failure(const std::string& declarations, const std::string& data) {
  try {
    data_section(declarations, data);
  } catch (const mavrek::Exception& e) {
    return e.display();
  }
  return "no error";
}

// Lines after the data title line.
Lines after_title(const Lines& lines) {
  Lines out;
  bool in = false;
  for (const auto& l : lines) {
    if (in) out.push_back(l);
    if (l == "# Data from .dat file") in = true;
  }
  return out;
}

const char* kNum1 = R"({"type": "number", "value": 1})";
std::string range_decl(const std::string& name, const std::string& start, const std::string& end) {
  return R"({"type": "range_declaration_inline", "name": ")" + name + R"(", "start": )" + start + R"(, "end": )" + end +
         "}";
}
std::string num(std::int64_t v) { return R"({"type": "number", "value": )" + std::to_string(v) + "}"; }
std::string set_dim(const std::string& n) { return R"({"type": "named_set_dimension", "name": ")" + n + "\"}"; }
std::string range_dim(const std::string& n) { return R"({"type": "named_range_dimension", "name": ")" + n + "\"}"; }
std::string param(const std::string& n, const std::string& dims) {
  return R"({"type": "parameter_external_indexed", "name": ")" + n + R"(", "dimensions": [)" + dims + "]}";
}

TEST(DataSection, OrderOfLinesAcrossThePasses) {
  const std::string decls =
      "[" + std::string(R"({"type": "tuple_array_external", "name": "arcs", "tuple_type": "Arc", "index_set": "K"},
      {"type": "tuple_type", "name": "Arc", "fields": [{"name": "o"}, {"name": "d"}]},
      {"type": "typed_set_external", "name": "S"},
      {"type": "typed_set", "name": "K", "value": [1, 2]},)") +
      range_decl("R", kNum1, R"({"type": "name", "value": "n"})") + "," +
      R"({"type": "parameter_external", "name": "n"},)" + param("P", range_dim("R") + "," + set_dim("S")) + "," +
      param("Q", set_dim("S") + "," + range_dim("R")) + "," + param("cap", range_dim("R")) + "]";
  const Section s = data_section(decls, R"({"n": 2, "S": ["a", "b"], "arcs": [["x", "y"], ["y", "z"]],
      "cap": [10, 20], "Q": {"a": [1, 2], "b": [3, 4]}, "P": [[1, 2], [3, 4]]})");
  const Lines expected = {
      "# Data from .dat file",
      // declared structures, each once: the sets in model order, then the
      // array, after the set that indexes it and with its tuple type known
      "S = ['a', 'b']",
      "S_index = {v:i for i,v in enumerate(S)}",
      "K = [1, 2]",
      "K_index = {v:i for i,v in enumerate(K)}",
      R"(arcs_data = [{"o": "x", "d": "y"}, {"o": "y", "d": "z"}])",
      "arcs = {idx: rec for idx, rec in zip(K, arcs_data)}",
      // first pass: positional data
      "P = {(1, 'a'): 1, (1, 'b'): 2, (2, 'a'): 3, (2, 'b'): 4}",
      // second pass: label-based flattening
      "Q = {('a', 1): 1, ('a', 2): 2, ('b', 1): 3, ('b', 2): 4}",
      // third pass: the 1-D literal
      "cap = {1: 10, 2: 20}",
  };
  EXPECT_EQ(s.lines, expected);
  EXPECT_EQ(s.dict_params, (std::set<std::string>{"P", "Q", "cap"}));
}

TEST(DataSection, WithoutDeclarationsOnlyTheTitleLine) {
  GurobiCodeGenerator gen(Value::map(), J(R"({"x": [1, 2]})"));
  gen.dict_params.insert("stale");
  gen._generate_data_declarations(gen.data_dict);
  EXPECT_EQ(gen.gurobi_code_lines, Lines{"# Data from .dat file"});
  EXPECT_TRUE(gen.dict_params.empty());
}

TEST(DataSection, LiteralFormsOfSetsAndOneDimensionalParameters) {
  struct Case {
    std::string decls, data;
    Lines expected;  // lines after the title
  };
  const std::vector<Case> cases = {
      // set of tuples from the data
      {R"([{"type": "set_of_tuples_external", "name": "T"}])",
       R"({"T": [["a", 1], ["b", 2]]})",
       {"T = [('a', 1), ('b', 2)]"}},
      // quote choice of text elements
      {R"([{"type": "typed_set_external", "name": "S"}])",
       R"({"S": ["it's", "a\"b"]})",
       {"S = [\"it's\", 'a\"b']", "S_index = {v:i for i,v in enumerate(S)}"}},
      // over an inline range: integer keys, JSON items
      {"[" + range_decl("R", kNum1, num(3)) + "," + param("cap", range_dim("R")) + "]",
       R"({"cap": [10, 2.5, true]})",
       {"cap = {1: 10, 2: 2.5, 3: true}"}},
      // over a typed set behind a range dimension: JSON keys and items
      {R"([{"type": "typed_set_external", "name": "Items"}, )" + param("cost", range_dim("Items")) + "]",
       R"({"Items": ["a", "b"], "cost": [1.5, 2]})",
       {"Items = ['a', 'b']", "Items_index = {v:i for i,v in enumerate(Items)}", R"(cost = {"a": 1.5, "b": 2})"}},
      // over a declared set: the script literal of the map
      {R"([{"type": "set_declaration", "name": "S"}, )" + param("cost", set_dim("S")) + "]",
       R"({"S": ["a", "b"], "cost": [1.5, 2]})",
       {"cost = {'a': 1.5, 'b': 2}"}},
      // over a set of tuples: tuple keys
      {R"([{"type": "set_of_tuples_external", "name": "T"}, )" + param("c", set_dim("T")) + "]",
       R"({"T": [["a", 1], ["b", 2]], "c": [5, 6]})",
       {"T = [('a', 1), ('b', 2)]", "c = {('a', 1): 5, ('b', 2): 6}"}},
      // set data of a name no set declaration bears: JSON form
      {"[" + param("cost", set_dim("U")) + "]",
       R"({"U": {"elements": ["x", "y"]}, "cost": [1, 2]})",
       {R"(cost = {"x": 1, "y": 2})"}},
      // repeated elements: fewer entries, first place, last value
      {R"([{"type": "set_declaration", "name": "S"}, )" + param("c", set_dim("S")) + "]",
       R"({"S": ["a", "a", "b"], "c": ["x", "y", "z"]})",
       {"c = {'a': 'y', 'b': 'z'}"}},
  };
  for (const Case& c : cases) {
    const Section s = data_section(c.decls, c.data);
    EXPECT_EQ(after_title(s.lines), c.expected) << c.decls;
  }
}

TEST(DataSection, NoneIsWrittenAndNonFiniteNumbersAreRefusedByName) {
  const Value decls = J("[" + range_decl("R", kNum1, num(3)) + "," + param("cap", range_dim("R")) + R"(,
      {"type": "tuple_type", "name": "Rec", "fields": [{"name": "a"}, {"name": "b"}]},
      {"type": "typed_set", "name": "I", "value": [1]},
      {"type": "tuple_array_external", "name": "recs", "tuple_type": "Rec", "index_set": "I"}])");
  const Value data = Value::map({
      {"cap", Value::list({Value(1.5), Value(), Value(2)})},
      {"recs", Value::list({Value::list({Value(), Value(-1)})})},
  });
  const Lines lines = data_section_of(decls, data).lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "cap = {1: 1.5, 2: None, 3: 2}"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), R"(recs_data = [{"a": None, "b": -1}])"), lines.end());

  // An infinite or NaN number would reach the solver as a coefficient or
  // bound it cannot take: the data item is named.
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    const Value nested = Value::map({{"recs", Value::list({Value::list({Value(), Value(bad)})})}});
    try {
      data_section_of(decls, nested);
      ADD_FAILURE() << "written: " << bad;
    } catch (const mavrek::SemanticError& e) {
      EXPECT_NE(e.message().find("Data item 'recs' holds"), std::string::npos) << e.message();
      EXPECT_NE(e.message().find("not a finite number"), std::string::npos);
    }
  }
}

TEST(DataSection, PositionalDataAndItsAbandonCases) {
  LogCapture log;
  const std::string P = param("P", range_dim("R") + "," + set_dim("S"));
  const std::string decls =
      "[" + range_decl("R", kNum1, num(2)) + R"(, {"type": "typed_set_external", "name": "S"}, )" + P + "]";
  const Section s = data_section(decls, R"({"S": ["a", "b", "c"], "P": [[1, 2, 3], [4, 5, 6]]})");
  EXPECT_EQ(after_title(s.lines).at(2),
            "P = {(1, 'a'): 1, (1, 'b'): 2, (1, 'c'): 3, (2, 'a'): 4, (2, 'b'): 5, (2, 'c'): 6}");
  EXPECT_TRUE(log.has("Emitting flattened dict for 'P' with 6 entries"));

  // Over inline ranges: data of the declared shape is written; ragged data,
  // too many or too few values are refused naming the dimension.
  const std::string ri =
      R"({"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 2}})";
  const std::string rj =
      R"({"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}})";
  const std::string decls2 = "[" + param("P", ri + "," + rj) + "]";
  const Section fits = data_section(decls2, R"({"P": [[1, 2, 3], [4, 5, 6]]})");
  EXPECT_EQ(after_title(fits.lines), Lines{"P = {(1, 1): 1, (1, 2): 2, (1, 3): 3, (2, 1): 4, (2, 2): 5, (2, 3): 6}"});
  struct Case {
    std::string data, error;
  };
  const std::string inner = " does not match declared dimension '1..3' of length 3 at dimension 2.";
  const std::vector<Case> cases = {
      {"[[1, 2, 3], [4, 5]]", "SemanticError: Parameter 'P' data length 2" + inner},
      {"[[1, 2, 3], [4, 5, 6, 7]]", "SemanticError: Parameter 'P' data length 4" + inner},
      {"[[1, 2], 3]", "SemanticError: Parameter 'P' data length 2" + inner},
      {"[[1, 2, 3], 3]", "SemanticError: Parameter 'P' expected a 1D array, got scalar at dimension 2."},
      {"[]",
       "SemanticError: Parameter 'P' data length 0 does not match declared dimension '1..2' of length 2 at "
       "dimension 1."},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(decls2, R"({"P": )" + c.data + "}"), c.error) << c.data;
  // A set that repeats an element: later values replace earlier ones.
  const Section dup = data_section(decls, R"({"S": ["a", "a", "b"], "P": [[1, 2, 3], [4, 5, 6]]})");
  EXPECT_EQ(after_title(dup.lines).at(2), "P = {(1, 'a'): 2, (1, 'b'): 3, (2, 'a'): 5, (2, 'b'): 6}");
  EXPECT_TRUE(log.has("Emitting flattened dict for 'P' with 4 entries"));
  // A dimension of another type leaves the data to the later steps.
  EXPECT_TRUE(
      after_title(data_section("[" + param("P", ri + R"(, {"type": "other"})") + "]", R"({"P": [[1], [2]]})").lines)
          .empty());
}

TEST(DataSection, MapDataWithListOrTupleKeys) {
  LogCapture log;
  const Value decls = J(R"([{"type": "set_declaration", "name": "A"}, {"type": "set_declaration", "name": "S"},
      {"type": "set_of_tuples_external", "name": "T"},
      {"type": "parameter_external_indexed", "name": "P", "dimensions": [{"type": "named_set_dimension", "name": "A"},
                                                                          {"type": "named_set_dimension", "name": "S"}]},
      {"type": "parameter_external_indexed", "name": "F", "dimensions": [{"type": "named_set_dimension", "name": "T"},
                                                                          {"type": "named_set_dimension", "name": "S"}]},
      {"type": "set_declaration", "name": "U"},
      {"type": "parameter_external_indexed", "name": "G", "dimensions": [{"type": "named_set_dimension", "name": "T"},
                                                                          {"type": "named_set_dimension", "name": "U"}]},
      {"type": "parameter_external_indexed", "name": "O", "dimensions": [{"type": "named_set_dimension", "name": "A"}]}])");
  const Value t1 = Value::tuple({"a", 1});
  const Value t2 = Value::tuple({"b", 2});
  const Value data = Value::map({
      {"S", J(R"(["x", "y"])")},
      {"T", Value::list({t1, t2})},
      {"P", Value::map({{Value::tuple({"a", "x"}), 1}, {Value::tuple({"a", "y"}), 2}})},
      {"F", Value::map({{t1, J("[10, 20]")}, {t2, J("[30, 40]")}})},
      {"G", Value::map({{t1, J("[10, 20, 30]")}, {t2, J("[30, 40]")}})},
      {"O", Value::map({{Value::tuple({"a"}), 1}, {"b", 2}})},
  });
  const Lines body = after_title(data_section_of(decls, data).lines);
  const Lines expected = {
      "T = [('a', 1), ('b', 2)]",
      "P = {('a', 'x'): 1, ('a', 'y'): 2}",
      "F = {(('a', 1), 'x'): 10, (('a', 1), 'y'): 20, (('b', 2), 'x'): 30, (('b', 2), 'y'): 40}",
      "G = {('a', 1): [10, 20, 30], ('b', 2): [30, 40]}",
      "O = {('a',): 1, ('b',): 2}",
  };
  EXPECT_EQ(Lines(body.begin(), body.begin() + 5), expected);
  EXPECT_TRUE(log.has("Emitting normalized scalar mapping for 'P' with 2 entries"));
  EXPECT_TRUE(log.has("Emitting expanded flat mapping for 'F' with 4 entries"));
  EXPECT_TRUE(log.has("Emitting fallback normalized mapping for 'G' with 2 entries"));
  EXPECT_TRUE(log.has("Emitting fallback normalized mapping for 'O' with 2 entries"));
}

TEST(DataSection, RowsOverSetAndRange) {
  const std::string decls = "[" + range_decl("r", kNum1, num(3)) + "," + range_decl("e", kNum1, num(0)) +
                            R"(, {"type": "typed_set_external", "name": "Items"},
      {"type": "typed_set_external", "name": "Colors"}, )" +
                            param("cost", set_dim("Items") + "," + range_dim("r")) + "," +
                            param("paint", set_dim("Items") + "," + set_dim("Colors")) + "," +
                            param("none", set_dim("Items") + "," + range_dim("e")) + "]";
  const std::string sets = R"("Items": ["a", "b"], "Colors": ["red", "green", "blue"])";
  const Section s = data_section(decls, "{" + sets + R"(, "cost": {"a": [1, 2, 3], "b": [4, 5, 6]},
      "paint": {"a": {"red": 1, "blue": 2}, "b": [7, 8, 9]}, "none": {"a": []}})");
  const Lines body = after_title(s.lines);
  EXPECT_NE(std::find(body.begin(), body.end(),
                      "cost = {('a', 1): 1, ('a', 2): 2, ('a', 3): 3, ('b', 1): 4, ('b', 2): 5, ('b', 3): 6}"),
            body.end());
  EXPECT_NE(
      std::find(body.begin(), body.end(),
                "paint = {('a', 'red'): 1, ('a', 'blue'): 2, ('b', 'red'): 7, ('b', 'green'): 8, ('b', 'blue'): 9}"),
      body.end());
  // The keys of nested map data are kept as they are, labels of the
  // dimension or not.
  const Lines other = after_title(data_section(decls, "{" + sets + R"(, "paint": {"a": {"pink": 4}}})").lines);
  EXPECT_NE(std::find(other.begin(), other.end(), "paint = {('a', 'pink'): 4}"), other.end());
  // A set that repeats an element: later values replace earlier ones.
  const Section twice = data_section("[" + param("dup", set_dim("Items") + "," + set_dim("Twice")) + "]",
                                     R"({"Items": ["a"], "Twice": ["x", "x"], "dup": {"a": [1, 2]}})");
  EXPECT_EQ(after_title(twice.lines), Lines{"dup = {('a', 'x'): 2}"});
  // An empty range with empty rows: written by the set-by-range step.
  EXPECT_NE(std::find(body.begin(), body.end(), "none = {}"), body.end());

  // A row shorter than its range covers the range's first indices.
  const Lines short_row =
      after_title(data_section(decls, "{" + sets + R"(, "cost": {"a": [1, 2, 3], "b": [4, 5]}})").lines);
  EXPECT_NE(std::find(short_row.begin(), short_row.end(),
                      "cost = {('a', 1): 1, ('a', 2): 2, ('a', 3): 3, ('b', 1): 4, ('b', 2): 5}"),
            short_row.end());
  // A row longer than its range, a row of another length than its set, and
  // rows all empty over a non-empty range.
  EXPECT_EQ(failure(decls, "{" + sets + R"(, "cost": {"a": [1, 2, 3], "b": [4, 5, 6, 7]}})"),
            "SemanticError: Parameter 'cost' data length 4 does not match declared dimension 'r' of length 3 at "
            "dimension 2.");
  EXPECT_EQ(failure(decls, "{" + sets + R"(, "paint": {"a": [1, 2]}})"),
            "SemanticError: Parameter 'paint' data length 2 does not match declared dimension 'Colors' of length 3 "
            "at dimension 2.");
  EXPECT_EQ(failure(decls, "{" + sets + R"(, "cost": {"a": [], "b": []}})"),
            "SemanticError: Parameter 'cost' row for key a has length 0; expected 3.");
  // An empty map: the set-by-range step writes an empty map.
  const Lines empty = after_title(data_section(decls, "{" + sets + R"(, "cost": {}})").lines);
  EXPECT_NE(std::find(empty.begin(), empty.end(), "cost = {}"), empty.end());
}

TEST(DataSection, TupleSetByRangeData) {
  LogCapture log;
  // The set of tuples is given in the model only, so neither the pre-check
  // nor the positional step can measure the pair form.
  const std::string decls = R"([{"type": "set_of_tuples", "name": "T", "value": [["a", 1], ["b", 2]]}, )" +
                            range_decl("r", kNum1, num(3)) + "," + param("P", set_dim("T") + "," + range_dim("r")) +
                            "]";
  const Section s = data_section(decls, R"({"P": [[["a", 1], [10, 20, 30]], [["b", 2], [40, 50, 60]]]})");
  const Lines body = after_title(s.lines);
  EXPECT_NE(std::find(body.begin(), body.end(),
                      "P = {(('a', 1), 1): 10, (('a', 1), 2): 20, (('a', 1), 3): 30, (('b', 2), 1): 40, (('b', 2), 2): "
                      "50, (('b', 2), 3): 60}"),
            body.end());
  EXPECT_TRUE(log.has("Emitting tuple-range flattened dict for 'P' with 6 entries"));
  EXPECT_EQ(s.dict_params.count("P"), 1u);
}

TEST(DataSection, OneDimensionalRefusalsAndTheEmptyLine) {
  EXPECT_EQ(failure(R"([{"type": "typed_set_external", "name": "Items"}, )" + param("cost", range_dim("Items")) + "]",
                    R"({"Items": ["a", "b"], "cost": [1, 2, 3]})"),
            "SemanticError: Parameter 'cost' has 3 items but declared set 'Items' has 2 elements.");
  // A plain set known only from the model, of another length than the data.
  const Section s = data_section(
      R"([{"type": "set_declaration", "name": "S", "value": ["a", "b"]}, )" + param("c", set_dim("S")) + "]",
      R"({"c": [1, 2, 3]})");
  EXPECT_EQ(after_title(s.lines), Lines{""});
  EXPECT_EQ(s.dict_params.count("c"), 0u);
}

TEST(DataSection, PreCheckOfParameterData) {
  const std::string decls = R"([{"type": "typed_set_external", "name": "S"}, )" + param("p", set_dim("S")) + "]";
  // A flat text/number list becomes a map (last duplicate wins, first place).
  GurobiCodeGenerator gen(Value::map({{"declarations", J(decls)}}),
                          J(R"({"S": ["a", "b", "c"], "p": ["a", 1, "b", true, "a", 2.5]})"));
  gen._generate_data_declarations(gen.data_dict);
  EXPECT_EQ(gen.data_dict["p"].repr(), "{'a': 2.5, 'b': True}");
  // A tuple is not converted; it is shape-checked like a list.
  const Value tuple_data = Value::map({{"S", J(R"(["a", "b", "c"])")}, {"p", Value::tuple({"a", 1, "b", 2})}});
  try {
    data_section_of(J(decls), tuple_data);
    ADD_FAILURE() << "no error";
  } catch (const mavrek::SemanticError& e) {
    EXPECT_STREQ(e.what(),
                 "Parameter 'p' data length 4 does not match declared dimension 'S' of length 3 at dimension 1.");
  }
  // Shape messages number the dimensions from 1.
  const std::string decls2 = R"([{"type": "typed_set_external", "name": "S"}, )" + range_decl("R", kNum1, num(3)) +
                             "," + param("q", set_dim("S") + "," + range_dim("R")) + "]";
  EXPECT_EQ(failure(decls2, R"({"S": ["a", "b"], "q": [[1, 2, 3], [4, 5]]})"),
            "SemanticError: Parameter 'q' data length 2 does not match declared dimension 'R' of length 3 at dimension "
            "2.");
  EXPECT_EQ(failure(decls2, R"({"S": ["a", "b"], "q": [1, 2]})"),
            "SemanticError: Parameter 'q' expected a 1D array, got scalar at dimension 2.");
}

TEST(DataSection, WhichErrorsEndTheGenerationAndWhichAreSwallowed) {
  // One-dimensional map data with a list value.
  EXPECT_EQ(failure(R"([{"type": "typed_set_external", "name": "Items"}, )" + param("cost", set_dim("Items")) + "]",
                    R"({"cost": {"a": 1.0, "b": [2.0], "c": [3.0]}})"),
            "SemanticError: Parameter 'cost' declared as 1-D over 'Items' expects scalar values per key, but data "
            "provides an array for key 'b'. Use scalar values (e.g., 2.0), not [2.0].");
  // Labels of the flattening step: a range without any bounds ends it.
  EXPECT_EQ(failure("[" + param("m", set_dim("S") + "," + range_dim("X")) + "]", R"({"S": ["a"], "m": {"a": [1]}})"),
            "SemanticError: Named range 'X' has no bounds.");
  // A label that cannot be part of a key (a set element that is a map) is
  // dropped by the flattening step: no line, no error.
  const Section s =
      data_section("[" + param("m", set_dim("S") + "," + set_dim("S")) + "]", R"({"S": [{"k": 1}], "m": {"a": [1]}})");
  EXPECT_TRUE(after_title(s.lines).empty());
  // The 1-D literal step catches nothing: a bound naming missing data.
  EXPECT_EQ(failure("[" + range_decl("R", kNum1, R"({"type": "name", "value": "nn"})") + "," +
                        R"({"type": "parameter_inline_indexed", "name": "w", "dimensions": [)" + range_dim("R") +
                        R"(], "value": [1, 2]}])",
                    "{}"),
            "SemanticError: Range 'R' takes a bound from 'nn', which has no value in the data.");
}

TEST(DataSection, ShortDataOverAHugeRangeIsHandledWithoutListingItsLabels) {
  const std::string huge = R"({"type": "range_index", "start": {"type": "number", "value": 1},
      "end": {"type": "number", "value": 1000000000000}})";
  EXPECT_EQ(failure(R"([{"type": "typed_set_external", "name": "S"}, )" + param("P", huge + "," + set_dim("S")) + "]",
                    R"({"S": ["a", "b"], "P": [[1, 2]]})"),
            "SemanticError: Parameter 'P' data length 1 does not match declared dimension '1..1000000000000' of length "
            "1000000000000 at dimension 1.");
  // A keyed row over it covers its first indices.
  const Section keyed = data_section(
      "[" + range_decl("R", kNum1, num(1000000000000)) + "," + param("m", set_dim("S") + "," + range_dim("R")) + "]",
      R"({"S": ["a"], "m": {"a": [1, 2]}})");
  EXPECT_EQ(after_title(keyed.lines), Lines{"m = {('a', 1): 1, ('a', 2): 2}"});
}

TEST(DataSection, MapEntriesStandInForThePlainName) {
  const std::string decls = R"([{"type": "typed_set_external", "name": "S"}, )" + range_decl("R", kNum1, num(2)) + "," +
                            param("p", set_dim("S") + "," + range_dim("R")) + "]";
  const Section s =
      data_section(decls, R"({"S": ["a"], "p": [[9, 9]], "p__map": {"a": [1, 2]}, "p__mapx": 1, "p_map": 2})");
  const Lines body = after_title(s.lines);
  EXPECT_EQ(std::count(body.begin(), body.end(), "p = {('a', 1): 1, ('a', 2): 2}"), 1);
  EXPECT_EQ(std::count_if(body.begin(), body.end(), [](const std::string& l) { return l.rfind("p = ", 0) == 0; }), 1);
}

}  // namespace
}  // namespace milp_emitter
