// Large data lines carried as JSON text: the same names and values as the
// literals they replace, checked by running both in Python; small data and
// what JSON cannot carry keep the literal.
#include "milp_emitter/json_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "milp_emitter/generator_test_util.h"
#include "support/models.h"

namespace milp_emitter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every literal the data section writes in JSON-friendly shapes: maps keyed
// by tuples (of texts, integers, floats, one element), by texts (Python and
// JSON quoting), by integers; lists, records, nested maps; texts with
// escapes, quotes, non-ASCII letters and characters outside the BMP.
const std::vector<std::string> kConverted = {
    "{('P1', 'M1'): 1, ('P1', 'M2'): 2.7, ('P2', 'M1'): -0.5, ('P2', 'M2'): 1e-05}",
    "{(1, 2): 3, (1, 3): 4.0, (2.5, 'x'): None}",
    "{('a',): 1, ('b',): 2}",
    "{'P1': 50, 'P2': 87.5, \"it's\": 1}",
    "{\"M1\": 67.05, \"M2\": 1e+16}",
    "{1: 0.5, 2: 0.25, -3: 12345678901234567890}",
    "['P1', 'P2', 'tab\\there', 'quote\\'s', \"dq\\\"x\", '\\\\back']",
    "[{\"name\": \"a\", \"w\": 3}, {\"name\": \"b\", \"w\": [1, 2]}]",
    "[[1, 2], [3, 4.5], []]",
    "{'x': [1, {'y': None}]}",
    "['caf\\xe9', 'caf\xc3\xa9', '\\u2014', '\\U0001f600', '\\x07bell']",
};

// Shapes JSON cannot carry exactly: the line stays as it was.
const std::vector<std::string> kKept = {
    "{('a', 'b'): True}",    // a boolean value
    "{(1, 2): true}",        // the JSON form of one
    "{('a', ('b', 1)): 2}",  // a key tuple holding a tuple
    "{('a', 'b'): 1, 'c': 2}",
    "{('a', 'b'): 1, ('c',): 2}",  // keys of two lengths  // tuple and text keys mixed
    "[('a', 1), ('b', 2)]",        // tuples among the values
    "{'k': 'is true'}",            // the final rewrite would reach it
    "{'k': float('inf')}",         // not a number JSON has
    "{(1): 2}",                    // not a tuple
    "{'a': 1",                     // not a literal at all
};

// The last line of the script for `mod` and `dat` that starts with `prefix`
// (empty when none does).
std::string last_line_starting(const std::string& mod, const std::string& dat, const std::string& prefix) {
  GurobiCodeGenerator gen(mavrek::OPLParser().parse(mod), mavrek::OPLDataParser().parse(dat));
  std::string line;
  for (const std::string& l : testing::split_lines(gen.generate_code())) {
    if (l.rfind(prefix, 0) == 0) line = l;
  }
  return line;
}

std::string python_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return "'" + out + "'";
}

TEST(JsonData, LargeLiteralsBecomeJsonWithTheSameValue) {
  std::ostringstream script;
  script << "import json\nsame = []\n";
  for (size_t k = 0; k < kConverted.size(); ++k) {
    const std::string line = "a" + std::to_string(k) + " = " + kConverted[k];
    const std::string converted = json_data_line(line, 0);
    SCOPED_TRACE(line);
    EXPECT_NE(converted, line);
    EXPECT_THAT(converted, StartsWith("a" + std::to_string(k) + " = "));
    EXPECT_THAT(converted, HasSubstr("__import__('json').loads("));
    script << line << "\n"
           << "b" << converted.substr(1) << "\n"
           << "same.append([" << python_of(line) << ", repr(a" << k << ") == repr(b" << k << ") and a" << k << " == b"
           << k << "])\n";
  }
  script << "results_container['gurobi_output'] = same\n";
  auto run = ostrel::testing::run_gurobi_script(script.str());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text << script.str();
  for (const auto& row : run.results()) EXPECT_TRUE(row[1].get<bool>()) << row[0].get<std::string>();
}

TEST(JsonData, WhatJsonCannotCarryKeepsTheLiteral) {
  for (const std::string& literal : kKept) {
    const std::string line = "a = " + literal;
    EXPECT_EQ(json_data_line(line, 0), line);
  }
}

TEST(JsonData, SmallLiteralsKeepTheirLines) {
  const std::string line = "Cost = {('P1', 'M1'): 1, ('P1', 'M2'): 2.7}";
  EXPECT_EQ(json_data_line(line), line);
  EXPECT_EQ(json_data_line(line, line.size() - 7), line.substr(0, 7) + json_data_line(line, 0).substr(7));
}

// Dense data written as its labels per dimension and its values in
// row-major order: the map the literal gives, keys, values and order alike.
struct ProductCase {
  std::vector<std::vector<std::string>> labels;  // label literals per dimension
  std::string values;                            // list literal, row-major
  std::string literal;                           // the map literal it stands for
};

const std::vector<ProductCase> kProducts = {
    {{{"'P1'", "'P2'"}, {"'M1'", "'M2'", "'M3'"}},
     "[1, 2.7, -0.5, 1e-05, 12345678901234567890, 3.0]",
     "{('P1', 'M1'): 1, ('P1', 'M2'): 2.7, ('P1', 'M3'): -0.5, ('P2', 'M1'): 1e-05, "
     "('P2', 'M2'): 12345678901234567890, ('P2', 'M3'): 3.0}"},
    {{{"'a'", "'b'"}}, "[1, 2]", "{('a',): 1, ('b',): 2}"},
    {{{"1", "2"}, {"2.5", "-3"}, {"'x'"}},
     "[None, 'it\\'s', \"dq\\\"\", 'caf\\xe9']",
     "{(1, 2.5, 'x'): None, (1, -3, 'x'): 'it\\'s', (2, 2.5, 'x'): \"dq\\\"\", (2, -3, 'x'): 'caf\\xe9'}"},
    {{{"'q\\'s'", "\"back\\\\slash\""}, {"None"}},
     "[[1, 2], {'k': 1}]",
     "{('q\\'s', None): [1, 2], (\"back\\\\slash\", None): {'k': 1}}"},
};

TEST(JsonData, DenseDataBecomesLabelsAndValuesWithTheSameMap) {
  std::ostringstream script;
  script << "same = []\n";
  // Each case with its values in one text, and split into texts of one
  // and of two values.
  const std::vector<std::size_t> per_text = {kJsonValuesPerText, 1, 2};
  for (size_t k = 0; k < kProducts.size(); ++k) {
    const ProductCase& c = kProducts[k];
    script << "a" << k << " = " << c.literal << "\n";
    for (std::size_t n : per_text) {
      const auto line = json_product_line("b = ", c.labels, c.values, n);
      ASSERT_TRUE(line.has_value()) << c.literal;
      EXPECT_THAT(*line, HasSubstr("__import__('itertools').product("));
      script << *line << "\n"
             << "same.append([" << python_of(c.literal + " by " + std::to_string(n)) << ", repr(a" << k
             << ") == repr(b) and a" << k << " == b and list(a" << k << ") == list(b)])\n";
    }
  }
  script << "results_container['gurobi_output'] = same\n";
  auto run = ostrel::testing::run_gurobi_script(script.str());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text << script.str();
  ASSERT_EQ(run.results().size(), kProducts.size() * per_text.size());
  for (const auto& row : run.results()) EXPECT_TRUE(row[1].get<bool>()) << row[0].get<std::string>();
}

TEST(JsonData, DenseDataJsonCannotCarryKeepsNoLine) {
  const std::vector<std::pair<std::vector<std::vector<std::string>>, std::string>> refused = {
      {{{"True", "'b'"}}, "[1, 2]"},          // a boolean label
      {{{"('a', 1)", "'b'"}}, "[1, 2]"},      // a tuple label
      {{{"'a'", "'b'"}}, "[True, 2]"},        // a boolean value
      {{{"'a'", "'b'"}}, "[1, 'is false']"},  // the final rewrite would reach it
      {{{"'a'", "'b'"}}, "[1, float('inf')]"},
      {{{"'a'", "'b'"}}, "[1, (2, 3)]"},  // a tuple value
      {{{"'a' 'b'"}}, "[1]"},             // not one literal
  };
  for (const auto& [labels, values] : refused) EXPECT_FALSE(json_product_line("a = ", labels, values)) << values;
}

// Dense data becomes JSON exactly when its map literal would reach the size
// limit, as other literals do: one market fewer keeps the literal.
TEST(JsonData, DenseDataTurnsToJsonAtTheLiteralSizeLimit) {
  const char* mod =
      "{string} P = ...;\n{string} M = ...;\nfloat cost[P][M] = ...;\n"
      "dvar float+ x[P][M];\nminimize sum(p in P, m in M) cost[p][m] * x[p][m];\n";
  // {('a', 'b0'): 1, ('a', 'b1'): 1, ...}: its size with `count` markets.
  std::vector<std::size_t> size_with{2};
  while (size_with.back() < kJsonDataMinSize) {
    const std::size_t j = size_with.size() - 1;
    size_with.push_back(size_with.back() + (j ? 2 : 0) + ("('a', 'b" + std::to_string(j) + "'): 1").size());
  }
  const std::size_t at_limit = size_with.size() - 1;
  for (std::size_t count : {at_limit - 1, at_limit}) {
    SCOPED_TRACE(count);
    std::ostringstream dat;
    dat << "P = {\"a\"};\nM = {";
    for (std::size_t j = 0; j < count; ++j) dat << (j ? ", " : "") << "\"b" << j << "\"";
    dat << "};\ncost = [[";
    for (std::size_t j = 0; j < count; ++j) dat << (j ? ", " : "") << 1;
    dat << "]];\n";
    const std::string line = last_line_starting(mod, dat.str(), "cost = ");
    if (count < at_limit) {
      EXPECT_EQ(line.size(), std::string("cost = ").size() + size_with[count]);
      EXPECT_THAT(line, StartsWith("cost = {('a', 'b0'): 1, "));
    } else {
      EXPECT_THAT(line, StartsWith("cost = dict(zip(__import__('itertools').product("));
    }
  }
}

// A whole model whose data passes the limit: its data lines read JSON, the
// script stays one standalone file and the optimum is the literal one's.
TEST(JsonData, LargeDataModelSolvesAsWithLiterals) {
  const int n = 120;
  std::ostringstream dat;
  dat << "Plants = {";
  for (int i = 0; i < n; ++i) dat << (i ? ", " : "") << "\"P" << i << "\"";
  dat << "};\nMarkets = {";
  for (int j = 0; j < n; ++j) dat << (j ? ", " : "") << "\"M" << j << "\"";
  dat << "};\nsupply = [";
  for (int i = 0; i < n; ++i) dat << (i ? ", " : "") << 10 + i % 7;
  dat << "];\ndemand = [";
  for (int j = 0; j < n; ++j) dat << (j ? ", " : "") << 8;
  dat << "];\ncost = [";
  for (int i = 0; i < n; ++i) {
    dat << (i ? ",\n[" : "[");
    for (int j = 0; j < n; ++j) dat << (j ? ", " : "") << 1 + (i * 31 + j * 17) % 97 / 10.0;
    dat << "]";
  }
  dat << "];\n";
  const char* mod = ostrel::testing::kTransportModel;
  const testing::SolvedModel large = testing::solve_opl(mod, dat.str());
  ASSERT_EQ(large.run.exit_code, 0) << large.run.stderr_text;
  EXPECT_EQ(large.results.value("status", ""), "OPTIMAL");
  EXPECT_THAT(large.script, HasSubstr("cost = dict(zip(__import__('itertools').product(*__import__('json').loads("
                                      "'[[\"P0\", "));
  EXPECT_THAT(large.script, Not(HasSubstr("('P0', 'M0')")));
  EXPECT_THAT(large.script, HasSubstr("supply = {'P0': 10"));  // small data keeps its line

  // The same model with its cost literal written as the generator writes
  // small data: one optimum.
  std::string literal_script = large.script;
  const std::size_t at = literal_script.find("cost = ");
  const std::size_t end = literal_script.find('\n', at);
  std::ostringstream cost;
  cost << "cost = {";
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      cost << (i || j ? ", " : "") << "('P" << i << "', 'M" << j << "'): " << 1 + (i * 31 + j * 17) % 97 / 10.0;
    }
  }
  cost << "}";
  literal_script.replace(at, end - at, cost.str());
  auto run = ostrel::testing::run_gurobi_script(literal_script);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, large.run.stdout_text);
}

// Dense data of more values than one JSON text carries is read a text at a
// time into one map: the values of the last row, in the second text, are
// where the model reads them.
TEST(JsonData, DenseDataOfSeveralTextsSolvesAsTheData) {
  const int rows = 70, cols = 1000;  // 70,000 values: two texts
  auto weight = [](int r, int c) { return static_cast<double>((r * 7919 + c * 104729) % 9973) / 100.0 + 1.0; };
  std::ostringstream dat;
  dat << "w = [";
  double best = 1e9;
  for (int r = 1; r <= rows; ++r) {
    dat << (r > 1 ? ",\n[" : "[");
    for (int c = 1; c <= cols; ++c) {
      dat << (c > 1 ? ", " : "") << weight(r, c);
      if (r == rows) best = std::min(best, weight(r, c));
    }
    dat << "]";
  }
  dat << "];\n";
  const char* mod =
      "range R = 1..70;\nrange C = 1..1000;\nfloat w[R][C] = ...;\ndvar float+ x[C];\n"
      "minimize sum(c in C) w[70][c] * x[c];\nsubject to {\n  sum(c in C) x[c] == 1;\n}\n";
  const testing::SolvedModel solved = testing::solve_opl(mod, dat.str());
  EXPECT_THAT(solved.script, HasSubstr("\nw = {}\n_ostrel_keys = __import__('itertools').product("));
  EXPECT_THAT(solved.script, HasSubstr("\ndel _ostrel_keys\n"));
  EXPECT_TRUE(testing::solves_to(solved, testing::Outcome(best)));
}

// One-dimensional arrays over a range: the keys from the range, the same
// map (keys, values and order) as the literal, in one text or several.
TEST(JsonData, RangeDataBecomesValuesWithTheSameMap) {
  struct RangeCase {
    std::int64_t first, last;
    std::string values, literal;
  };
  const std::vector<RangeCase> cases = {
      {1, 3, "[5, 7.5, None]", "{1: 5, 2: 7.5, 3: None}"},
      {-2, 1, "['a', \"it's\", 12345678901234567890, [1, 2]]",
       "{-2: 'a', -1: \"it's\", 0: 12345678901234567890, 1: [1, 2]}"},
      {7, 7, "[1e-05]", "{7: 1e-05}"},
  };
  std::ostringstream script;
  script << "same = []\n";
  const std::vector<std::size_t> per_text = {kJsonValuesPerText, 1, 2};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const RangeCase& c = cases[k];
    script << "a" << k << " = " << c.literal << "\n";
    for (std::size_t n : per_text) {
      const auto line = json_range_line("b = ", c.first, c.last, c.values, n);
      ASSERT_TRUE(line.has_value()) << c.literal;
      script << *line << "\n"
             << "same.append([" << python_of(c.literal + " by " + std::to_string(n)) << ", repr(a" << k
             << ") == repr(b) and list(a" << k << ") == list(b)])\n";
    }
  }
  script << "results_container['gurobi_output'] = same\n";
  auto run = ostrel::testing::run_gurobi_script(script.str());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text << script.str();
  ASSERT_EQ(run.results().size(), cases.size() * per_text.size());
  for (const auto& row : run.results()) EXPECT_TRUE(row[1].get<bool>()) << row[0].get<std::string>();

  for (const char* refused : {"[1, True]", "[1, 'is false']", "[1, (2, 3)]", "[1, float('inf')]"}) {
    EXPECT_FALSE(json_range_line("a = ", 1, 2, refused)) << refused;
  }
}

// An int array over a named range becomes JSON exactly when its map literal
// would reach the size limit: one value fewer keeps the literal.
TEST(JsonData, NamedRangeArrayTurnsToJsonAtTheLiteralSizeLimit) {
  // {1: 1, 2: 1, ...}: its size with `count` values.
  std::vector<std::size_t> size_with{2};
  while (size_with.back() < kJsonDataMinSize) {
    const std::size_t j = size_with.size();
    size_with.push_back(size_with.back() + (j > 1 ? 2 : 0) + (std::to_string(j) + ": 1").size());
  }
  const std::size_t at_limit = size_with.size() - 1;
  for (std::size_t count : {at_limit - 1, at_limit}) {
    SCOPED_TRACE(count);
    const std::string mod = "range R = 1.." + std::to_string(count) +
                            ";\nint v[R] = ...;\ndvar float+ x;\nminimize v[1] * x;\nsubject to { x >= 1; }\n";
    std::ostringstream dat;
    dat << "v = [";
    for (std::size_t j = 0; j < count; ++j) dat << (j ? ", " : "") << 1;
    dat << "];\n";
    const std::string line = last_line_starting(mod, dat.str(), "v = ");
    if (count < at_limit) {
      EXPECT_EQ(line.size(), std::string("v = ").size() + size_with[count]);
      EXPECT_THAT(line, StartsWith("v = {1: 1, 2: 1, "));
    } else {
      EXPECT_THAT(line, StartsWith("v = dict(zip(range(1, " + std::to_string(count) + " + 1), "));
    }
  }
}

// An int array over a named range not starting at 1, of more values than
// one JSON text carries: the model reads its first and last values where
// the data puts them.
TEST(JsonData, NamedRangeArrayOfSeveralTextsSolvesAsTheData) {
  const int first = 3, count = 70000;  // two texts
  auto value = [](int i) { return 1000 + (i * 7919) % 8999; };
  std::ostringstream dat;
  dat << "v = [";
  for (int i = first; i < first + count; ++i) dat << (i > first ? ", " : "") << value(i);
  dat << "];\n";
  const int last = first + count - 1;
  const std::string mod = "range R = " + std::to_string(first) + ".." + std::to_string(last) +
                          ";\nint v[R] = ...;\ndvar float+ x;\ndvar float+ y;\nminimize v[" + std::to_string(first) +
                          "] * x + v[" + std::to_string(last) + "] * y;\nsubject to { x >= 1; y >= 2; }\n";
  const testing::SolvedModel solved = testing::solve_opl(mod, dat.str());
  EXPECT_THAT(solved.script, HasSubstr("\nv = dict.fromkeys(range(3, 70002 + 1))\n_ostrel_keys = iter(range(3, "));
  EXPECT_THAT(solved.script, Not(HasSubstr("{3: ")));
  EXPECT_TRUE(testing::solves_to(solved, testing::Outcome(value(first) + 2.0 * value(last))));
}

// A large set of texts is read once: the declarations rebind the set to a
// copy of the list the data section read, so its JSON text and its texts are
// not held twice, and the model solves over the same members.
TEST(JsonData, LargeSetOfTextsIsReadOnce) {
  const int n = 9000;  // 'text_00000', x 9000: just above the JSON size limit
  std::ostringstream dat;
  dat << "Items = {";
  for (int i = 0; i < n; ++i) dat << (i ? ", " : "") << "\"text_" << std::setw(5) << std::setfill('0') << i << "\"";
  dat << "};\n";
  const char* mod =
      "{string} Items = ...;\n"
      "dvar float+ x[Items];\n"
      "minimize sum(i in Items) x[i];\n"
      "subject to {\n"
      "  forall(i in Items) x[i] >= 1;\n"
      "  x[\"text_08999\"] >= 2;\n"
      "}\n";
  const testing::SolvedModel solved = testing::solve_opl(mod, dat.str());
  ASSERT_EQ(solved.run.exit_code, 0) << solved.run.stderr_text;
  EXPECT_TRUE(testing::solves_to(solved, testing::Outcome(n + 1.0)));
  const std::string json_text = "__import__('json').loads('[\"text_00000\", ";
  const std::size_t first = solved.script.find(json_text);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(solved.script.find(json_text, first + 1), std::string::npos);
  EXPECT_THAT(solved.script, HasSubstr("\nItems = list(Items)\n"));
}

}  // namespace
}  // namespace milp_emitter
