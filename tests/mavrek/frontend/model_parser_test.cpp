// OPL model text to AST nodes: the worked example, every declaration kind,
// every expression kind, statements with labels and foralls, and errors.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>

#include "mavrek/frontend/opl_frontend.h"
#include "syntax_error_check.h"

namespace {

using mavrek::OPLLexer;
using mavrek::OPLParser;
using mavrek::Value;

// Reads the whole named file from the FRONTEND_FIXTURES directory, which the build defines, into
// one string.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(FRONTEND_FIXTURES) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Declarations the expression and statement cases refer to (11 lines).
const std::string kPre =
    "{string} I = ...;\n"
    "range R = 1..3;\n"
    "int n = ...;\n"
    "float c[I] = ...;\n"
    "dvar float x[I];\n"
    "dvar float y;\n"
    "dvar boolean b[I][R];\n"
    "tuple Arc { string o; string d; float w; }\n"
    "{Arc} A = ...;\n"
    "float p[A] = ...;\n"
    "string nm[R] = ...;\n";
// This count must equal the number of lines in kPre. A declaration appended after kPre lands on
// line kPreLines + 1, which is the lineno that every Declarations case expects.
constexpr int kPreLines = 11;

// The trailing 'minimize 0;' completes the model, since a model with no objective is an error.
// Index -1 takes the final declaration, which is the last one written in decl. The case "range E =
// ...; dvar int z[E];" relies on this to get the dvar.
Value last_declaration(const std::string& decl) {
  const Value ast = OPLParser().parse(kPre + decl + "\nminimize 0;");
  return ast[Value("declarations")][-1];
}
// The expression follows kPre, so it may use I, R, n, c, x, y, b, A, p and nm. The objective node
// itself is stripped and only its expression is returned.
Value objective_expr(const std::string& e) {
  return OPLParser().parse(kPre + "minimize " + e + ";")[Value("objective")][Value("expression")];
}
// The statement is wrapped in a 'subject to' block after a trivial objective, and only the first
// constraint node is returned. Any further statements in s are parsed but not returned.
Value first_constraint(const std::string& s) {
  return OPLParser().parse(kPre + "minimize 0;\nsubject to {\n" + s + "\n}")[Value("constraints")][0];
}

struct Case {
  const char* source;
  const char* repr;
};

// The two trees are compared as json() text, so the parsed model and the expected fixture must
// serialise identically.
TEST(ModelParser, WorkedExampleGivesTheGeneratorShapes) {
  const Value ast = OPLParser().parse(read_fixture("worked_example.mod"));
  const Value expected = mavrek::from_json_text(read_fixture("worked_example.json"));
  EXPECT_EQ(ast.json(), expected.json());
}

// COMMENT tokens in the token list must not change the tree. The lineno of 2 for 'x' shows that
// the comment line before the declaration still counts.
TEST(ModelParser, TokenListWithCommentsParsesLikeText) {
  const std::string text = "// model\ndvar float x; /* a\nb */ minimize x; // end\n";
  const auto tokens = OPLLexer().tokenize(text);
  EXPECT_EQ(OPLParser().parse(tokens).repr(), OPLParser().parse(text).repr());
  EXPECT_EQ(OPLParser().parse(tokens)[Value("declarations")][0][Value("lineno")].as_int(), 2);
}

// Each expected repr holds the placeholder 'lineno': L, which the loop replaces with the real
// line. Some pairs differ only in form. "int k;" is parameter_external and "param int k = ...;" is
// parameter_external_explicit. A dimension over R carries R's bounds 1..3, while one over 'range E
// = ...;' has none. 'set S' keeps no element_type, while '{string} T' does. The 'key' marker on a
// tuple field does not appear in the fields list.
TEST(ModelParser, Declarations) {
  const std::string L = std::to_string(kPreLines + 1);
  const Case cases[] = {
      {"int k;", "{'type': 'parameter_external', 'name': 'k', 'value_type': 'int', 'lineno': L}"},
      {"param int k = ...;", "{'type': 'parameter_external_explicit', 'name': 'k', 'value_type': 'int', 'lineno': L}"},
      {"float q[I];",
       "{'type': 'parameter_external_indexed', 'name': 'q', 'value_type': 'float', 'dimensions': [{'type': "
       "'named_set_dimension', 'name': 'I'}], 'lineno': L}"},
      {"float q[I][1..n] = ...;",
       "{'type': 'parameter_external_explicit_indexed', 'name': 'q', 'value_type': 'float', 'dimensions': [{'type': "
       "'named_set_dimension', 'name': 'I'}, {'type': 'range_index', 'start': {'type': 'number', "
       "'value': 1}, 'end': {'type': 'name', 'value': 'n'}}], 'lineno': L}"},
      {"boolean f = true;",
       "{'type': 'parameter_inline', 'name': 'f', 'value_type': 'boolean', 'value': True, 'lineno': L}"},
      {"string s = \"a\\\"b\";",
       "{'type': 'parameter_inline', 'name': 's', 'value_type': 'string', 'value': 'a\"b', 'lineno': L}"},
      {"float f = -2;", "{'type': 'parameter_inline', 'name': 'f', 'value_type': 'float', 'value': -2, 'lineno': L}"},
      {"float cap = 1E3;",
       "{'type': 'parameter_inline', 'name': 'cap', 'value_type': 'float', 'value': 1000.0, 'lineno': L}"},
      {"float w[1..2] = [2.5E-1, -4e+2];",
       "{'type': 'parameter_inline_indexed', 'name': 'w', 'value_type': 'float', 'dimensions': [{'type': "
       "'range_index', 'start': {'type': 'number', 'value': 1}, 'end': {'type': 'number', 'value': 2}}], "
       "'value': [0.25, -400.0], 'lineno': L}"},
      {"int lo = -9223372036854775808;",
       "{'type': 'parameter_inline', 'name': 'lo', 'value_type': 'int', 'value': -9223372036854775808, 'lineno': L}"},
      {"float w[R] = [1, -2.5, 3.0];",
       "{'type': 'parameter_inline_indexed', 'name': 'w', 'value_type': 'float', 'dimensions': [{'type': "
       "'named_range_dimension', 'name': 'R', 'start': {'type': 'number', 'value': 1}, 'end': "
       "{'type': 'number', 'value': 3}}], 'value': [1, -2.5, 3.0], 'lineno': L}"},
      {"int m[1..2][1..2] = [[1, 2], [3, 4]];",
       "{'type': 'parameter_inline_indexed', 'name': 'm', 'value_type': 'int', 'dimensions': [{'type': 'range_index', "
       "'start': {'type': 'number', 'value': 1}, 'end': {'type': 'number', 'value': 2}}, {'type': "
       "'range_index', 'start': {'type': 'number', 'value': 1}, 'end': {'type': 'number', "
       "'value': 2}}], 'value': [[1, 2], [3, 4]], 'lineno': L}"},
      // Range bounds lose their parentheses; the tree keeps the grouping.
      {"range Q = -1..(n+1)*2;",
       "{'type': 'range_declaration_inline', 'name': 'Q', 'start': {'type': 'number', 'value': "
       "-1}, 'end': {'type': 'binop', 'op': '*', 'left': {'type': 'binop', 'op': '+', 'left': "
       "{'type': 'name', 'value': 'n'}, 'right': {'type': 'number', 'value': 1}}, 'right': "
       "{'type': 'number', 'value': 2}}, 'lineno': L}"},
      {"range E = ...;", "{'type': 'range_declaration_external', 'name': 'E', 'lineno': L}"},
      {"set S = ...;", "{'type': 'set_declaration', 'name': 'S', 'lineno': L}"},
      {"set S = {1, 2};", "{'type': 'typed_set', 'name': 'S', 'value': [1, 2], 'lineno': L}"},
      {"{int} K = {1, 2, 3};", "{'type': 'typed_set', 'name': 'K', 'value': [1, 2, 3], 'lineno': L}"},
      {"{string} T = ...;", "{'type': 'typed_set_external', 'name': 'T', 'element_type': 'string', 'lineno': L}"},
      {"{Arc} B = {<\"a\", \"b\", 1.5>, <\"b\", \"c\", 2>};",
       "{'type': 'set_of_tuples', 'name': 'B', 'tuple_type': 'Arc', 'value': [('a', 'b', 1.5), "
       "('b', 'c', 2)], 'lineno': L}"},
      {"{Arc} B = ...;", "{'type': 'set_of_tuples_external', 'name': 'B', 'tuple_type': 'Arc', 'lineno': L}"},
      {"Arc arr[I] = ...;",
       "{'type': 'tuple_array_external', 'name': 'arr', 'tuple_type': 'Arc', 'index_set': 'I', "
       "'lineno': L}"},
      {"tuple P { key int id; Arc a; }",
       "{'type': 'tuple_type', 'name': 'P', 'fields': [{'name': 'id', 'type': 'int'}, {'name': "
       "'a', 'type': 'Arc'}], 'lineno': L}"},
      {"dvar int+ k[A];",
       "{'type': 'dvar_indexed', 'name': 'k', 'var_type': 'int+', 'dimensions': [{'type': "
       "'named_set_dimension', 'name': 'A'}], 'lineno': L}"},
      {"dvar float+ v;", "{'type': 'dvar', 'name': 'v', 'var_type': 'float+', 'lineno': L}"},
      {"range E = ...; dvar int z[E];",
       "{'type': 'dvar_indexed', 'name': 'z', 'var_type': 'int', 'dimensions': [{'type': "
       "'named_range_dimension', 'name': 'E'}], 'lineno': L}"},
      {"dexpr float tot = sum(i in I) x[i];",
       "{'type': 'dexpr', 'name': 'tot', 'expression': {'type': 'sum', 'iterators': "
       "[{'iterator': 'i', 'range': {'type': 'named_set', 'name': 'I'}}], 'expression': "
       "{'type': 'indexed_name', 'name': 'x', 'dimensions': [{'type': 'name_reference_index', "
       "'name': 'i'}]}}, 'lineno': L}"},
  };
  // The placeholder is found once and its 11 characters are replaced. If a repr lacked the
  // placeholder, find would return npos and replace would throw std::out_of_range.
  for (const Case& c : cases) {
    std::string expected = c.repr;
    const auto at = expected.find("'lineno': L");
    expected.replace(at, 11, "'lineno': " + L);
    EXPECT_EQ(last_declaration(c.source).repr(), expected) << c.source;
  }
}

// The shapes to note: 'mod' becomes the op '%' and 'div' becomes '//'. Comparisons and boolean
// literals inside expressions gain sem_type 'boolean'. sqrt is a generic funcall, but minl and
// maxl get nodes of their own. In subscripts, iterator names become name_reference_index and
// literals become number_literal_index, while a nested array stays indexed_name. A set gives
// named_set and a range gives named_range.
TEST(ModelParser, Expressions) {
  const Case cases[] = {
      // A minus on a literal folds; on anything else it stays a node.
      {"-3", "{'type': 'number', 'value': -3}"},
      {"-2.5e-1", "{'type': 'number', 'value': -0.25}"},
      {"--3", "{'type': 'number', 'value': 3}"},
      // The most negative 64-bit integer is written as the negation of a
      // literal one past the largest.
      {"-9223372036854775808", "{'type': 'number', 'value': -9223372036854775808}"},
      {"-9223372036854775808 - y",
       "{'type': 'binop', 'op': '-', 'left': {'type': 'number', 'value': -9223372036854775808}, 'right': "
       "{'type': 'name', 'value': 'y'}}"},
      {"b[\"a\"][-9223372036854775808]",
       "{'type': 'indexed_name', 'name': 'b', 'dimensions': [{'type': 'string_literal', 'value': 'a'}, {'type': "
       "'number_literal_index', 'value': -9223372036854775808}]}"},
      {"2.0", "{'type': 'number', 'value': 2.0}"},
      {"-(3)",
       "{'type': 'uminus', 'value': {'type': 'parenthesized_expression', 'expression': {'type': "
       "'number', 'value': 3}}}"},
      {"-y", "{'type': 'uminus', 'value': {'type': 'name', 'value': 'y'}}"},
      {"y + 2 * y - 1",
       "{'type': 'binop', 'op': '-', 'left': {'type': 'binop', 'op': '+', 'left': {'type': "
       "'name', 'value': 'y'}, 'right': {'type': 'binop', 'op': '*', 'left': {'type': 'number', "
       "'value': 2}, 'right': {'type': 'name', 'value': 'y'}}}, 'right': {'type': 'number', "
       "'value': 1}}"},
      {"n mod 2 + n div 2 / y",
       "{'type': 'binop', 'op': '+', 'left': {'type': 'binop', 'op': '%', 'left': {'type': "
       "'name', 'value': 'n'}, 'right': {'type': 'number', 'value': 2}}, 'right': {'type': "
       "'binop', 'op': '/', 'left': {'type': 'binop', 'op': '//', 'left': {'type': 'name', "
       "'value': 'n'}, 'right': {'type': 'number', 'value': 2}}, 'right': {'type': 'name', "
       "'value': 'y'}}}"},
      {"(n > 2) ? 1 : 0",
       "{'type': 'conditional', 'condition': {'type': 'parenthesized_expression', 'expression': "
       "{'type': 'binop', 'op': '>', 'left': {'type': 'name', 'value': 'n'}, 'right': {'type': "
       "'number', 'value': 2}, 'sem_type': 'boolean'}}, 'then': {'type': 'number', 'value': 1}, "
       "'else': {'type': 'number', 'value': 0}}"},
      {"!(y >= 1) && true || y != 2",
       "{'type': 'or', 'left': {'type': 'and', 'left': {'type': 'not', 'value': {'type': "
       "'parenthesized_expression', 'expression': {'type': 'binop', 'op': '>=', 'left': {'type': "
       "'name', 'value': 'y'}, 'right': {'type': 'number', 'value': 1}, 'sem_type': "
       "'boolean'}}}, 'right': {'type': 'boolean_literal', 'value': True, 'sem_type': "
       "'boolean'}}, 'right': {'type': 'binop', 'op': '!=', 'left': {'type': 'name', 'value': "
       "'y'}, 'right': {'type': 'number', 'value': 2}, 'sem_type': 'boolean'}}"},
      {"\"abc\"", "{'type': 'string_literal', 'value': 'abc'}"},
      {"sqrt(y) + minl(y, 1) * maxl(y)",
       "{'type': 'binop', 'op': '+', 'left': {'type': 'funcall', 'name': 'sqrt', 'args': "
       "[{'type': 'name', 'value': 'y'}]}, 'right': {'type': 'binop', 'op': '*', 'left': "
       "{'type': 'minl', 'args': [{'type': 'name', 'value': 'y'}, {'type': 'number', 'value': "
       "1}]}, 'right': {'type': 'maxl', 'args': [{'type': 'name', 'value': 'y'}]}}}"},
      // The body of a sum is one product: "+ y" is outside.
      {"sum(i in I : c[i] > 0) c[i] * x[i] + y",
       "{'type': 'binop', 'op': '+', 'left': {'type': 'sum', 'iterators': [{'iterator': 'i', "
       "'range': {'type': 'named_set', 'name': 'I'}}], 'index_constraint': {'type': 'binop', "
       "'op': '>', 'left': {'type': 'indexed_name', 'name': 'c', 'dimensions': [{'type': "
       "'name_reference_index', 'name': 'i'}]}, 'right': {'type': 'number', 'value': 0}, "
       "'sem_type': 'boolean'}, 'expression': {'type': 'binop', 'op': '*', 'left': {'type': "
       "'indexed_name', 'name': 'c', 'dimensions': [{'type': 'name_reference_index', 'name': "
       "'i'}]}, 'right': {'type': 'indexed_name', 'name': 'x', 'dimensions': [{'type': "
       "'name_reference_index', 'name': 'i'}]}}}, 'right': {'type': 'name', 'value': 'y'}}"},
      // Iterators over a tuple set carry the tuple type.
      {"sum(a in A) a.w * p[a]",
       "{'type': 'sum', 'iterators': [{'iterator': 'a', 'range': {'type': 'named_set', 'name': "
       "'A'}}], 'expression': {'type': 'binop', 'op': '*', 'left': {'type': 'field_access', "
       "'base': {'type': 'name', 'value': 'a', 'sem_type': 'Arc'}, 'field': 'w'}, 'right': "
       "{'type': 'indexed_name', 'name': 'p', 'dimensions': [{'type': 'name_reference_index', "
       "'name': 'a'}]}}}"},
      // A later range may use an earlier iterator.
      {"sum(i in 1..n, j in i+1..n) y",
       "{'type': 'sum', 'iterators': [{'iterator': 'i', 'range': {'type': 'range_specifier', "
       "'start': {'type': 'number', 'value': 1}, 'end': {'type': 'name', 'value': 'n'}}}, "
       "{'iterator': 'j', 'range': {'type': 'range_specifier', 'start': {'type': 'binop', 'op': "
       "'+', 'left': {'type': 'name', 'value': 'i'}, 'right': {'type': 'number', 'value': 1}}, "
       "'end': {'type': 'name', 'value': 'n'}}}], 'expression': {'type': 'name', 'value': 'y'}}"},
      // Subscripts: nested names, arithmetic, negative and parenthesised
      // literals, strings, tuples and fields.
      {"sum(r in R) b[nm[r]][r mod 3 + 1]",
       "{'type': 'sum', 'iterators': [{'iterator': 'r', 'range': {'type': 'named_range', 'name': "
       "'R'}}], 'expression': {'type': 'indexed_name', 'name': 'b', 'dimensions': [{'type': "
       "'indexed_name', 'name': 'nm', 'dimensions': [{'type': 'name_reference_index', 'name': "
       "'r'}]}, {'type': 'binop', 'op': '+', 'left': {'type': 'binop', 'op': '%', 'left': "
       "{'type': 'name_reference_index', 'name': 'r'}, 'right': {'type': 'number_literal_index', "
       "'value': 3}}, 'right': {'type': 'number_literal_index', 'value': 1}}]}}"},
      {"b[\"a\"][-1] + b[\"a\"][(2)]",
       "{'type': 'binop', 'op': '+', 'left': {'type': 'indexed_name', 'name': 'b', 'dimensions': "
       "[{'type': 'string_literal', 'value': 'a'}, {'type': 'number_literal_index', 'value': "
       "-1}]}, 'right': {'type': 'indexed_name', 'name': 'b', 'dimensions': [{'type': "
       "'string_literal', 'value': 'a'}, {'type': 'parenthesized_expression', 'expression': "
       "{'type': 'number_literal_index', 'value': 2}}]}}"},
      {"p[<\"a\", \"b\", n>]",
       "{'type': 'indexed_name', 'name': 'p', 'dimensions': [{'type': 'tuple_literal', "
       "'elements': [{'type': 'string_literal', 'value': 'a'}, {'type': 'string_literal', "
       "'value': 'b'}, {'type': 'name', 'value': 'n'}]}]}"},
      {"sum(a in A) x[a.o]",
       "{'type': 'sum', 'iterators': [{'iterator': 'a', 'range': {'type': 'named_set', 'name': "
       "'A'}}], 'expression': {'type': 'indexed_name', 'name': 'x', 'dimensions': [{'type': "
       "'field_access_index', 'base': {'type': 'name', 'value': 'a', 'sem_type': 'Arc'}, "
       "'field': 'o'}]}}"},
  };
  // Each case is parsed as the objective of a fresh model built on kPre.
  for (const Case& c : cases) EXPECT_EQ(objective_expr(c.source).repr(), c.repr) << c.source;
}

// Elements of a tuple array get sem_type 'Arc' on the indexed_name base, the same typing that
// iterators over a tuple set get. The path reaches past the objective and then past the sum to its
// body.
TEST(ModelParser, TupleArrayElementsCarryTheirType) {
  const Value e = OPLParser().parse(kPre + "Arc arr[I] = ...;\nminimize sum(i in I) arr[i].w;")[Value(
      "objective")][Value("expression")][Value("expression")];
  EXPECT_EQ(e.repr(),
            "{'type': 'field_access', 'base': {'type': 'indexed_name', 'name': 'arr', "
            "'dimensions': [{'type': 'name_reference_index', 'name': 'i'}], 'sem_type': 'Arc'}, "
            "'field': 'w'}");
}

// A forall over a single statement holds it under 'constraint', and one with braces holds a
// 'constraints' list. A label inside or on a forall turns into label_template, together with the
// names of the iterators around it. A constraint written in parentheses loses them. "i, j in I"
// expands to one iterator per name, all with the same range.
TEST(ModelParser, Statements) {
  const Case cases[] = {
      {"cap: y <= 10;",
       "{'type': 'constraint', 'op': '<=', 'left': {'type': 'name', 'value': 'y'}, 'right': "
       "{'type': 'number', 'value': 10}, 'label': 'cap'}"},
      {"(y >= -3);",
       "{'type': 'constraint', 'op': '>=', 'left': {'type': 'name', 'value': 'y'}, 'right': "
       "{'type': 'number', 'value': -3}}"},
      {"forall(i in I : c[i] > 0) { x[i] >= 0; ct: x[i] <= c[i]; }",
       "{'type': 'forall_constraint', 'iterators': [{'iterator': 'i', 'range': {'type': "
       "'named_set', 'name': 'I'}}], 'index_constraint': {'type': 'binop', 'op': '>', 'left': "
       "{'type': 'indexed_name', 'name': 'c', 'dimensions': [{'type': 'name_reference_index', "
       "'name': 'i'}]}, 'right': {'type': 'number', 'value': 0}, 'sem_type': 'boolean'}, "
       "'constraints': [{'type': 'constraint', 'op': '>=', 'left': {'type': 'indexed_name', "
       "'name': 'x', 'dimensions': [{'type': 'name_reference_index', 'name': 'i'}]}, 'right': "
       "{'type': 'number', 'value': 0}}, {'type': 'constraint', 'op': '<=', 'left': {'type': "
       "'indexed_name', 'name': 'x', 'dimensions': [{'type': 'name_reference_index', 'name': "
       "'i'}]}, 'right': {'type': 'indexed_name', 'name': 'c', 'dimensions': [{'type': "
       "'name_reference_index', 'name': 'i'}]}, 'label_template': {'name': 'ct', 'iterators': "
       "['i']}}]}"},
      // A label on a forall names the statements inside it, by all
      // enclosing iterators.
      {"lab: forall(i in I) forall(r in R) b[i][r] <= 1;",
       "{'type': 'forall_constraint', 'iterators': [{'iterator': 'i', 'range': {'type': "
       "'named_set', 'name': 'I'}}], 'constraint': {'type': 'forall_constraint', 'iterators': "
       "[{'iterator': 'r', 'range': {'type': 'named_range', 'name': 'R'}}], 'constraint': "
       "{'type': 'constraint', 'op': '<=', 'left': {'type': 'indexed_name', 'name': 'b', "
       "'dimensions': [{'type': 'name_reference_index', 'name': 'i'}, {'type': "
       "'name_reference_index', 'name': 'r'}]}, 'right': {'type': 'number', 'value': 1}, "
       "'label_template': {'name': 'lab', 'iterators': ['i', 'r']}}}}"},
      {"forall(i, j in I : i != j) x[i] + x[j] <= 1;",
       "{'type': 'forall_constraint', 'iterators': [{'iterator': 'i', 'range': {'type': "
       "'named_set', 'name': 'I'}}, {'iterator': 'j', 'range': {'type': 'named_set', 'name': "
       "'I'}}], 'index_constraint': {'type': 'binop', 'op': '!=', 'left': {'type': 'name', "
       "'value': 'i'}, 'right': {'type': 'name', 'value': 'j'}, 'sem_type': 'boolean'}, "
       "'constraint': {'type': 'constraint', 'op': '<=', 'left': {'type': 'binop', 'op': '+', "
       "'left': {'type': 'indexed_name', 'name': 'x', 'dimensions': [{'type': "
       "'name_reference_index', 'name': 'i'}]}, 'right': {'type': 'indexed_name', 'name': 'x', "
       "'dimensions': [{'type': 'name_reference_index', 'name': 'j'}]}}, 'right': {'type': "
       "'number', 'value': 1}}}"},
      // Three names before one `in`: three iterators over I, one filter.
      {"forall(i, j, k in I : i < j && j < k) x[i] + x[j] + x[k] <= 2;",
       "{'type': 'forall_constraint', 'iterators': [{'iterator': 'i', 'range': {'type': "
       "'named_set', 'name': 'I'}}, {'iterator': 'j', 'range': {'type': 'named_set', 'name': "
       "'I'}}, {'iterator': 'k', 'range': {'type': 'named_set', 'name': 'I'}}], "
       "'index_constraint': {'type': 'and', 'left': {'type': 'binop', 'op': '<', 'left': "
       "{'type': 'name', 'value': 'i'}, 'right': {'type': 'name', 'value': 'j'}, 'sem_type': "
       "'boolean'}, 'right': {'type': 'binop', 'op': '<', 'left': {'type': 'name', 'value': "
       "'j'}, 'right': {'type': 'name', 'value': 'k'}, 'sem_type': 'boolean'}}, 'constraint': "
       "{'type': 'constraint', 'op': '<=', 'left': {'type': 'binop', 'op': '+', 'left': "
       "{'type': 'binop', 'op': '+', 'left': {'type': 'indexed_name', 'name': 'x', "
       "'dimensions': [{'type': 'name_reference_index', 'name': 'i'}]}, 'right': {'type': "
       "'indexed_name', 'name': 'x', 'dimensions': [{'type': 'name_reference_index', 'name': "
       "'j'}]}}, 'right': {'type': 'indexed_name', 'name': 'x', 'dimensions': [{'type': "
       "'name_reference_index', 'name': 'k'}]}}, 'right': {'type': 'number', 'value': 2}}}"},
      {"forall(i in 1..n, j in i+1..n) y >= i - j;",
       "{'type': 'forall_constraint', 'iterators': [{'iterator': 'i', 'range': {'type': "
       "'range_specifier', 'start': {'type': 'number', 'value': 1}, 'end': {'type': 'name', "
       "'value': 'n'}}}, {'iterator': 'j', 'range': {'type': 'range_specifier', 'start': "
       "{'type': 'binop', 'op': '+', 'left': {'type': 'name', 'value': 'i'}, 'right': {'type': "
       "'number', 'value': 1}}, 'end': {'type': 'name', 'value': 'n'}}}], 'constraint': "
       "{'type': 'constraint', 'op': '>=', 'left': {'type': 'name', 'value': 'y'}, 'right': "
       "{'type': 'binop', 'op': '-', 'left': {'type': 'name', 'value': 'i'}, 'right': {'type': "
       "'name', 'value': 'j'}}}}"},
      // Implication sides: a comparison, also in parentheses, becomes a
      // constraint node; logical combinations keep their parentheses.
      {"imp: (y >= 1) => (y >= 2 || true);",
       "{'type': 'implication_constraint', 'antecedent': {'type': 'constraint', 'op': '>=', "
       "'left': {'type': 'name', 'value': 'y'}, 'right': {'type': 'number', 'value': 1}}, "
       "'consequent': {'type': 'parenthesized_expression', 'expression': {'type': 'or', 'left': "
       "{'type': 'binop', 'op': '>=', 'left': {'type': 'name', 'value': 'y'}, 'right': {'type': "
       "'number', 'value': 2}, 'sem_type': 'boolean'}, 'right': {'type': 'boolean_literal', "
       "'value': True, 'sem_type': 'boolean'}}}, 'label': 'imp'}"},
      {"!(y >= 1) => y == 0;",
       "{'type': 'implication_constraint', 'antecedent': {'type': 'not', 'value': {'type': "
       "'parenthesized_expression', 'expression': {'type': 'binop', 'op': '>=', 'left': {'type': "
       "'name', 'value': 'y'}, 'right': {'type': 'number', 'value': 1}, 'sem_type': "
       "'boolean'}}}, 'consequent': {'type': 'constraint', 'op': '==', 'left': {'type': 'name', "
       "'value': 'y'}, 'right': {'type': 'number', 'value': 0}}}"},
  };
  // Each case sits alone in the 'subject to' block, and only its first node is compared.
  for (const Case& c : cases) EXPECT_EQ(first_constraint(c.source).repr(), c.repr) << c.source;
}

// Every map and list of the tree is its own object: the generator keys
// registries by node identity.
void collect(const Value& v, std::unordered_set<const void*>& seen, int& shared) {
  // Numbers, strings and booleans are leaves and are not checked; only maps and lists have their
  // identity recorded. A second insert of the same identity counts as one sharing. The walk still
  // descends into an already-seen node, so everything below it is counted again.
  if (!v.is_map() && !v.is_list()) return;
  if (!seen.insert(v.identity()).second) ++shared;
  if (v.is_map()) {
    for (const auto& [k, child] : v.entries()) collect(child, seen, shared);
  } else {
    for (const Value& child : v.items()) collect(child, seen, shared);
  }
}

// The iterators i, j and the subscripts z[i][j] appear twice, once in the objective and once in
// the forall. If equal text reused one node, the count would rise above zero.
TEST(ModelParser, EverySourceOccurrenceIsAFreshNode) {
  const Value ast = OPLParser().parse(kPre +
                                      "dvar float z[R][R];\n"
                                      "minimize sum(i, j in R) z[i][j];\n"
                                      "subject to { forall(i, j in R) z[i][j] <= 1; }");
  std::unordered_set<const void*> seen;
  int shared = 0;
  collect(ast, seen, shared);
  EXPECT_EQ(shared, 0);
}

// text is a std::string so cases can be built by concatenation, such as the 5000 parentheses
// below.
struct ErrCase {
  std::string text;
  std::int64_t line;
  const char* message_part;
};

TEST(ModelParser, Errors) {
  const std::string deep(5000, '(');
  const ErrCase cases[] = {
      // Constructs the code generator cannot translate, named with their line.
      {"using CP;\ndvar int x;", 1, "'using CP' is not supported"},
      {"dvar int x;\nminimize x;\nexecute { }", 3, "'execute' blocks are not supported before the constraints"},
      {"dvar float x;\ndexpr float t = 2 * x;\nminimize t;", 3, "is a dexpr"},
      {"range R = 1..3; dvar float x[R];\nminimize min(i in R) x[i];", 2, "aggregates are not supported"},
      {"dvar float x;\nminimize max(x, 1);", 2, "Hint: write maxl(a, b)."},
      {"dvar float x;\nminimize abs(x);", 2, "The function 'abs' is not supported"},
      {"tuple T { int a; int b; } {T} S = ...;\ndvar float x;\nminimize sum(<i, j> in S) x;", 3, "Tuple patterns"},
      {"dvar float x;\nminimize x;\nsubject to {\n  0 <= x <= 1;\n}", 4, "Range constraints"},
      {"range R = 1..3; dvar float x;\nminimize sum(i in R : i in R) x;", 2, "Membership tests"},
      {"int n = 5;\nint m = n + 1;", 2, "must be written out as a literal"},
      {"{int} S = 1..5;", 1, "declare a range instead"},
      {"dvar float x;\nminimize x;\nsubject to { x >= 1 || x <= 0; }", 3, "Logical combinations"},
      {"dvar boolean b; dvar float x;\nminimize x;\nsubject to { b => x >= 1; }", 3, "Each side of '=>'"},
      {"{string} I = ...; tuple T { int a; } T t[I] = [<1>];", 1, "Tuple arrays with values in the model"},
      // Ordinary mistakes.
      {"dvar float x;", 1, "The model has no objective"},
      {"dvar float x\nminimize x;", 1, "Expected ';' after the declaration of 'x'"},
      {"minimize y;", 1, "'y' is not declared"},
      {"int n = 1;\nint n = 2;", 2, "'n' is already declared on line 1"},
      {"dvar float x[1..2];\nminimize x[1][2];", 2, "has 1 dimension but 2 subscripts are given"},
      {"dvar float x[1..2];\nminimize x;", 2, "give its subscripts"},
      {"dvar float x;\nminimize x;\nsubject to { x = 1; }", 3, "write '==' to compare"},
      {"dvar float x;\nminimize x;\nsubject to { x; }", 3, "has no comparison"},
      {"int n = 2.5;", 1, "which is not an integer"},
      {"int n =\n;", 1, "Expected the value of 'n', found ';'."},
      {"float c[1..2] = [1,\n 2;", 2, "Expected ']' to close the '[' opened on line 1"},
      {"dvar float x[1..3];\nminimize sum(i in 1..3) x(i);", 2, "'x' is not a function"},
      {"tuple T { int a; } {T} S = ...;\nminimize sum(s in S) s.zz;", 2,
       "Tuple type 'T' has no field 'zz'. Its fields are: a."},
      {"dvar float x;\nminimize x;\nsubject to {\n x >= 1;\n", 4,
       "Expected '}' to close the 'subject to {' opened on line 3"},
      {"range R = 1..2; dvar float x;\nminimize x;\nsubject to { forall(i in R) { } }", 3, "has no constraints"},
      {"int n = 2;\ndvar float x[n];", 2, "'n' is not a set or a range"},
      {"{int} S = ...;\nminimize S;", 2, "is a set and cannot be used as a value"},
      {"dvar float x;\nminimize x;\nsubject to { int k = 1; }", 3, "Declarations are not allowed"},
      {"dvar float x;\nforall(i in 1..2) x >= 1;", 2, "Constraints belong inside"},
      {"int n = 99999999999999999999;", 1, "is too large"},
      // Only a literal right after a unary minus may be one past the largest.
      {"int n = 9223372036854775808;", 1, "The integer 9223372036854775808 is too large"},
      {"int n = -9223372036854775809;", 1, "The integer 9223372036854775809 is too large"},
      {"dvar float x;\nminimize x - 9223372036854775808;", 2, "The integer 9223372036854775808 is too large"},
      {"dvar float x;\nminimize x + -(9223372036854775808);", 2, "The integer 9223372036854775808 is too large"},
      {"dvar float x;\nminimize x + - -9223372036854775808;", 2, "The integer 9223372036854775808 is too large"},
      {"dvar float x;\nminimize " + deep + "x;", 2, "nests too deeply"},
  };
  // Each case passes the exception type, the expected line and the message fragment to
  // expect_syntax_error.
  for (const ErrCase& c : cases) expect_syntax_error<mavrek::OPLParserError>(c.text, c.line, c.message_part);
}

}  // namespace
