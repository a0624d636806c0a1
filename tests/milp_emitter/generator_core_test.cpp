// Generator core: skeleton, dispatch, leaf and operator expressions, names,
// literals, lookups, loop headers and field access.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "milp_emitter/generator_test_util.h"
#include "support/script_runner.h"

namespace milp_emitter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::J;
using testing::model_ast;
using testing::opl_solves_to;
using testing::Outcome;
using testing::run_model;
using testing::SolvedModel;
using testing::solves_to;
using testing::split_lines;

// Test-only constraint handlers: "probe" writes the prefix and the label in
// force (and dispatches an optional inner node), "probe_fail" fails.
[[maybe_unused]] const bool kProbesAdded =
    add_probe_constraint_handler(
        "probe",
        [](GurobiCodeGenerator& g, const Value& node, const std::string& prefix, const IteratorMap& its) {
          // Writes one line with the prefix, the label expression in force (None when there is
          // none) and the iterator count, so tests can see what dispatch passed in.
          g._add_code_line(prefix + " label=" + g._active_label_name_expr.value_or("None") +
                           " its=" + std::to_string(its.size()));
          // An optional inner node is dispatched through the generator with prefix + "_in",
          // showing what a nested constraint inherits.
          const Value inner = node.get("inner");
          if (!inner.is_none()) g._generate_single_constraint(inner, prefix + "_in", its);
        }) &&
    add_probe_constraint_handler("probe_fail", [](GurobiCodeGenerator&, const Value&, const std::string&,
                                                  const IteratorMap&) { throw mavrek::ValueError("probe failed"); });

// Empty declaration list with a constant objective: the smallest model these tests build.
Value empty_model() { return model_ast("[]", R"({"type": "minimize", "expression": {"type": "number", "value": 0}})"); }

// Translates one JSON node with the given iterators; symbolic is passed straight to
// _traverse_expression.
std::string expr(GurobiCodeGenerator& gen, std::string_view node_json, const IteratorMap& its = {},
                 bool symbolic = false) {
  return gen._traverse_expression(J(node_json), its, symbolic);
}

// Runs fn and returns the message of an exception of type E; other types propagate, and a missing
// throw returns "<no error>" so the comparison fails.
template <class E, class Fn>
std::string error_text(Fn&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.message();
  }
  return "<no error>";
}

// ---------------------------------------------------------------------------
// Literals and numbers
// ---------------------------------------------------------------------------
TEST(GeneratorLiterals, NumberAndValueTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    std::string text;
  } cases[] = {
      {Value(3), "3"},
      {Value(-7), "-7"},
      {Value(2.5), "2.5"},
      {Value(4.0), "4.0"},
      {Value(1e-05), "1e-05"},
      {Value(0.0001), "0.0001"},
      {Value(1e16), "1e+16"},
      {Value(1e15), "1000000000000000.0"},
      {Value(1000000.0), "1000000.0"},
      {Value(1.5e-07), "1.5e-07"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(-0.0), "-0.0"},
      {Value(inf), "float('inf')"},
      {Value(-inf), "float('-inf')"},
      {Value(std::nan("")), "float('nan')"},
      {Value(true), "True"},
      {Value(), "None"},
      {Value("it's"), "\"it's\""},
      {Value("both ' and \""), "'both \\' and \"'"},
      {Value("tab\there\n"), "'tab\\there\\n'"},
      {Value("\xE2\x80\xA8"), "'\\u2028'"},
      {Value("\xC3\xA9t\xC3\xA9"), "'\xC3\xA9t\xC3\xA9'"},
      {Value::list({1, "a", Value(), true, 2.0}), "[1, 'a', None, True, 2.0]"},
      {Value::tuple({1}), "(1,)"},
      {Value::tuple({1, 2}), "(1, 2)"},
      {Value::map({{"a", Value::tuple({1, 2})}, {Value::tuple({"x", 1}), Value::list({inf})}}),
       "{'a': (1, 2), ('x', 1): [float('inf')]}"},
      {Value::set({}), "set()"},
  };
  // The expected texts are what Python's repr prints: whole floats keep ".0", the exponent form
  // starts at 1e16 and below 0.0001, floats use the shortest text that reads back the same (0.1 +
  // 0.2), and -0.0 keeps its sign. Strings take double quotes when they hold only a single quote
  // and escape it when they hold both; a one-element tuple keeps its comma, and an empty set is
  // "set()".
  for (const auto& c : cases) EXPECT_EQ(GurobiCodeGenerator::_literal(c.value), c.text) << c.text;
  // A number node's text that is already text stays as it is.
  EXPECT_EQ(GurobiCodeGenerator::_number_text(Value("1e3")), "1e3");
}

TEST(GeneratorLiterals, FreeTrueFalseBecomePythonBooleans) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"x = true", "x = True"},
      {"[true, false]", "[True, False]"},
      {"{\"a\": false}", "{\"a\": False}"},
      {"(true)", "(True)"},
      {"a true b", "a True b"},
      {"s = {'a true b', \"false\"} | {true}", "s = {'a true b', \"false\"} | {True}"},
      {"t = 'it\\'s true' + false", "t = 'it\\'s true' + False"},
      {"x = true  # true\ny = false", "x = True  # true\ny = False"},
      {"true", "True"},
      {"\"true\"", "\"true\""},
      {"'false'", "'false'"},
      {"\\true", "\\true"},
      {"is_true true_value falsey True", "is_true true_value falsey True"},
      {"\xC3\xA9true true1 truefalse", "\xC3\xA9true true1 truefalse"},
      {"\xC2\xB2true true\xD9\xA0", "\xC2\xB2true true\xD9\xA0"},
  };
  // Only bare words true and false become Python booleans. Text inside single or double quotes
  // (escaped quotes included), after a backslash, after "#" to the end of its line, or inside a
  // longer identifier with letters, digits, underscores or multibyte characters next to it stays
  // as it is.
  for (const auto& c : cases) EXPECT_EQ(rewrite_json_booleans(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------
// Object and skeleton
// ---------------------------------------------------------------------------
TEST(GeneratorSkeleton, FixedOpeningAndClosingLinesAroundTheSections) {
  GurobiCodeGenerator gen(empty_model());
  // One call writes the whole script, frames and sections.
  const std::string script = gen.generate_code();
  // The script ends without a newline: lines are joined, not terminated.
  ASSERT_NE(script.back(), '\n');
  const auto lines = split_lines(script);
  // Fixed preamble: imports and a _safe_get helper that returns a default when indexing fails.
  const std::vector<std::string> opening = {"import gurobipy as gp",
                                            "from gurobipy import GRB",
                                            "import itertools  # needed for multi-index forall",
                                            "import math  # for math.sqrt and friends",
                                            "",
                                            "def _safe_get(container, key, default=0):",
                                            "    try:",
                                            "        return container[key]",
                                            "    except Exception:",
                                            "        return default",
                                            ""};
  // Fixed tail: solve, solve again with DualReductions off when the status is INF_OR_UNBD, then
  // fill results_container from the status.
  const std::vector<std::string> closing = {"model.optimize()",
                                            "if model.status == GRB.INF_OR_UNBD:",
                                            "    model.setParam(GRB.Param.DualReductions, 0)",
                                            "    model.optimize()",
                                            "",
                                            "results = {}",
                                            "if model.status == GRB.OPTIMAL:",
                                            "    print('Optimal solution found:')",
                                            "    solution = {}",
                                            "    for v in model.getVars():",
                                            "        print(f'{v.VarName}: {v.X}')",
                                            "        solution[v.VarName] = v.X",
                                            "    print(f'Objective value: {model.ObjVal}')",
                                            "    results['solution'] = solution",
                                            "    results['objective_value'] = model.ObjVal",
                                            "    results['status'] = 'OPTIMAL'",
                                            "    stats = {}",
                                            "    try:",
                                            "        stats['MIPGap'] = model.MIPGap",
                                            "    except AttributeError:",
                                            "        stats['MIPGap'] = None",
                                            "    stats['Runtime'] = model.Runtime",
                                            "    stats['NodeCount'] = model.NodeCount",
                                            "    stats['IterCount'] = model.IterCount",
                                            "    results['stats'] = stats",
                                            "elif model.status == GRB.INF_OR_UNBD:",
                                            "    print('Model is infeasible or unbounded')",
                                            "    results['status'] = 'INF_OR_UNBD'",
                                            "elif model.status == GRB.INFEASIBLE:",
                                            "    print('Model is infeasible')",
                                            "    results['status'] = 'INFEASIBLE'",
                                            "elif model.status == GRB.UNBOUNDED:",
                                            "    print('Model is unbounded')",
                                            "    results['status'] = 'UNBOUNDED'",
                                            "else:",
                                            "    print(f'Optimization ended with status {model.status}')",
                                            "    results['status'] = f'OPTIMIZATION_STATUS_{model.status}'",
                                            "results_container['gurobi_output'] = results"};
  // The counts pin the slice bounds used below, 11 and 38.
  ASSERT_EQ(opening.size(), 11u);
  ASSERT_EQ(closing.size(), 38u);
  // At least one line must lie between the two frames.
  ASSERT_GT(lines.size(), opening.size() + closing.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11), opening);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 38, lines.end()), closing);
  // Between them: the data section, then the model line, declarations,
  // objective and constraints.
  std::vector<std::string> middle(lines.begin() + 11, lines.end() - 38);
  // The model line splits the middle: the data section comes before it, the generated sections
  // after.
  const auto model_line = std::find(middle.begin(), middle.end(), "model = gp.Model('OPLModel')");
  ASSERT_NE(model_line, middle.end());
  EXPECT_EQ(middle.front(), "# Data from .dat file");
  // For an empty model each section is only its header or line plus a blank line: no declarations,
  // the constant objective, no constraints.
  EXPECT_EQ(
      std::vector<std::string>(model_line, middle.end()),
      (std::vector<std::string>{"model = gp.Model('OPLModel')", "", "# Decision Variables and Parameters", "",
                                "model.update()", "", "model.setObjective(0, GRB.MINIMIZE)", "", "# Constraints", ""}));
  // Generation leaves indentation back at 0.
  EXPECT_EQ(gen.indent_level, 0);
  std::string error;
  // The whole script, frames included, must compile as Python.
  EXPECT_TRUE(ostrel::testing::python_compiles(script, &error)) << error;

  // A second call appends to the first script.
  const std::string twice = gen.generate_code();
  // A second call does not clear the stored lines: its output is the first script, a newline, then
  // a full new script.
  EXPECT_EQ(twice.substr(0, script.size() + 1), script + "\n");
  // 21 characters is exactly "import gurobipy as gp", the first line of the repeated script.
  EXPECT_EQ(twice.substr(script.size() + 1, 21), "import gurobipy as gp");
}

TEST(GeneratorSkeleton, ConstructorCompletesACopyOfTheDataWithInlineParameters) {
  // a and b have values, c has none, d is indexed.
  const Value decls = J(R"([
    {"type": "parameter_inline", "name": "a", "value": 5},
    {"type": "parameter_inline", "name": "b", "value": 7},
    {"type": "parameter_inline", "name": "c"},
    {"type": "parameter_inline_indexed", "name": "d", "value": [1, 2]}])");
  Value ast = Value::map({{"declarations", decls}});
  const Value data = Value::map({{"b", 70}, {"e", Value::list({1})}});
  GurobiCodeGenerator gen(ast, data);
  // The data's keys keep their order; inline scalar parameters absent from the data are appended
  // after them, c as None. b keeps the data's 70 over its inline 7, and the indexed d is not
  // added.
  EXPECT_EQ(gen.data_dict.repr(), "{'b': 70, 'e': [1], 'a': 5, 'c': None}");
  EXPECT_EQ(data.repr(), "{'b': 70, 'e': [1]}");  // caller's map unchanged
  EXPECT_TRUE(gen.data_dict["e"].is(data["e"]));  // nested values shared
  EXPECT_TRUE(gen.ast.is(ast));                   // root kept, not copied

  // Without data the map holds only the inline scalars, in declaration order.
  GurobiCodeGenerator no_data(ast);
  EXPECT_EQ(no_data.data_dict.repr(), "{'a': 5, 'b': 7, 'c': None}");
}

TEST(GeneratorSkeleton, LineWriterIndentsAndIsReplaceablePerObject) {
  GurobiCodeGenerator gen(empty_model());
  // Each level adds four spaces, so level 2 gives eight.
  gen.indent_level = 2;
  gen._add_code_line("x");
  gen.indent_level = 1;
  // An empty line still gets its indentation.
  gen._add_code_line("");
  // A negative level gives no indentation at all.
  gen.indent_level = -1;
  gen._add_code_line("y");
  EXPECT_THAT(gen.gurobi_code_lines, ElementsAre("        x", "    ", "y"));

  GurobiCodeGenerator other(empty_model());
  std::vector<std::string> seen;
  // _add_code_line is a replaceable per-object callable: the replacement sees the raw line, that
  // object's gurobi_code_lines stays empty, and other objects keep their own writer.
  other._add_code_line = [&](const std::string& line) { seen.push_back(line); };
  other._add_code_line("z");
  gen._add_code_line("w");
  EXPECT_THAT(seen, ElementsAre("z"));
  EXPECT_TRUE(other.gurobi_code_lines.empty());
  EXPECT_EQ(gen.gurobi_code_lines.back(), "w");
}

TEST(GeneratorSkeleton, ObjectiveSense) {
  struct Case {
    const char* type;
    const char* line;
  } cases[] = {{"maximize", "model.setObjective(x, GRB.MAXIMIZE)"},
               {"minimize", "model.setObjective(x, GRB.MINIMIZE)"},
               {"Maximize", "model.setObjective(x, GRB.MINIMIZE)"}};
  for (const auto& c : cases) {
    GurobiCodeGenerator gen(empty_model());
    // Registers x as a decision variable so the name resolves without data.
    gen.gurobi_var_map["x"] = "x";
    gen._generate_objective(Value::map({{"type", c.type}, {"expression", J(R"({"type": "name", "value": "x"})")}}));
    // The objective line is followed by one blank line.
    EXPECT_THAT(gen.gurobi_code_lines, ElementsAre(c.line, "")) << c.type;
  }
}

TEST(GeneratorSkeleton, ErrorKindsOfMalformedRootsAndNodes) {
  // A model without an objective.
  {
    // A null objective is a TypeError with its own message.
    GurobiCodeGenerator gen(model_ast("[]", "null"));
    EXPECT_EQ(error_text<mavrek::TypeError>([&] { gen.generate_code(); }),
              "the model has no objective (minimize or maximize)");
  }
  // Missing root entries and node entries name the key.
  {
    // Root entries missing from the AST raise KeyError whose message is the quoted key, as Python
    // prints it.
    GurobiCodeGenerator gen(Value::map({{"declarations", Value::list()}}));
    EXPECT_EQ(error_text<mavrek::KeyError>([&] { gen.generate_code(); }), "'objective'");
  }
  {
    GurobiCodeGenerator gen(model_ast("[]", R"({"type": "minimize", "expression": {"type": "number", "value": 0}})"));
    // Removing constraints after construction is noticed only at generation.
    gen.ast.erase(Value("constraints"));
    EXPECT_EQ(error_text<mavrek::KeyError>([&] { gen.generate_code(); }), "'constraints'");
  }
  GurobiCodeGenerator gen(empty_model());
  // A node without "type" names that key; a binop without "op" names "op".
  EXPECT_EQ(error_text<mavrek::KeyError>([&] { expr(gen, R"({"value": 1})"); }), "'type'");
  EXPECT_EQ(error_text<mavrek::KeyError>([&] { expr(gen, R"({"type": "binop", "left": 1})"); }), "'op'");
  EXPECT_EQ(error_text<mavrek::KeyError>([&] { gen._generate_objective(J(R"({"expression": 1})")); }), "'type'");
  // A list where a node map is expected fails with Python's message for indexing a list by a
  // string.
  EXPECT_EQ(error_text<mavrek::TypeError>([&] { expr(gen, "[1, 2]"); }),
            "list indices must be integers or slices, not str");
  EXPECT_EQ(error_text<mavrek::NotImplementedError>([&] { expr(gen, R"({"type": "foo"})"); }),
            "Expression type 'foo' is not supported by the Gurobi code generator.");
  // A non-string type is printed as its text in the message.
  EXPECT_EQ(error_text<mavrek::NotImplementedError>([&] { expr(gen, R"({"type": 3})"); }),
            "Expression type '3' is not supported by the Gurobi code generator.");
}

// ---------------------------------------------------------------------------
// Constraint section, labels
// ---------------------------------------------------------------------------
TEST(GeneratorConstraints, PrefixesAndLabelsInForce) {
  GurobiCodeGenerator gen(empty_model());
  // Five nodes in order get the prefixes c0 to c4.
  gen._generate_constraints(J(R"([
    {"type": "probe"},
    {"type": "probe", "label": "cap"},
    {"type": "probe", "label": "outer", "inner": {"type": "probe", "label": "inner"}},
    {"type": "probe", "label": ""},
    {"type": "probe"}])"));
  // The label is quoted text; an empty label is in force as '' and differs from no label. The
  // inner node's own label "inner" does not show: it still sees 'outer'. The section ends with a
  // blank line.
  EXPECT_THAT(gen.gurobi_code_lines,
              ElementsAre("# Constraints", "c0 label=None its=0", "c1 label='cap' its=0", "c2 label='outer' its=0",
                          "c2_in label='outer' its=0", "c3 label='' its=0", "c4 label=None its=0", ""));
  // No label stays in force after the section.
  EXPECT_FALSE(gen._active_label_name_expr.has_value());

  GurobiCodeGenerator empty(empty_model());
  empty._generate_constraints(Value::list());
  // An empty list writes only the header and the blank line.
  EXPECT_THAT(empty.gurobi_code_lines, ElementsAre("# Constraints", ""));
}

TEST(GeneratorConstraints, LabelRestoredWhenDispatchFails) {
  GurobiCodeGenerator gen(empty_model());
  // Three ways dispatch fails: the handler throws, the type is unknown, the type is missing.
  for (const char* node :
       {R"({"type": "probe_fail", "label": "x"})", R"({"type": "foo", "label": "x"})", R"({"label": "x"})"}) {
    // First with no label in force, then with an outer one: either way the prior state comes back
    // after the throw.
    gen._active_label_name_expr.reset();
    EXPECT_THROW(gen._generate_single_constraint(J(node), "c0", {}), mavrek::Exception) << node;
    EXPECT_FALSE(gen._active_label_name_expr.has_value()) << node;
    gen._active_label_name_expr = "'outer'";
    EXPECT_THROW(gen._generate_single_constraint(J(node), "c0", {}), mavrek::Exception) << node;
    EXPECT_EQ(gen._active_label_name_expr, "'outer'") << node;
  }
  // The message prints a non-string type as its text.
  EXPECT_EQ(
      error_text<mavrek::NotImplementedError>([&] { gen._generate_single_constraint(J(R"({"type": 3})"), "c0", {}); }),
      "Constraint type '3' is not supported by the Gurobi code generator.");
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------
TEST(GeneratorNames, ResolutionOrderOfPlainNames) {
  Value ast = model_ast(R"([
    {"type": "parameter_inline", "name": "q", "value": 2},
    {"type": "parameter_external", "name": "ext"},
    {"type": "dvar", "name": "x", "var_type": "float"}])",
                        "null");
  // x is also in the data, so the checks below tell the variable route from the data route; d is
  // only in the data.
  GurobiCodeGenerator gen(ast, Value::map({{"x", 1}, {"d", 3}}));
  gen.gurobi_var_map["x"] = "x";
  // Iterators map OPL names to script names; x here shadows the variable x.
  const IteratorMap its{{"x", "x"}, {"i", "i"}};
  const char* x = R"({"type": "name", "value": "x"})";
  const char* ext = R"({"type": "name", "value": "ext"})";
  const char* undeclared = R"({"type": "name", "value": "zz"})";
  gen.gurobi_var_map["x"] = "x_var";                               // tells the var-map route from the plain name
  EXPECT_EQ(expr(gen, x, its), "x");                               // iterator beats variable
  EXPECT_EQ(expr(gen, x), "x_var");                                // variable beats data
  EXPECT_EQ(expr(gen, x, {}, true), "x_var");                      // even when symbolic
  EXPECT_EQ(expr(gen, R"({"type": "name", "value": "d"})"), "d");  // data
  EXPECT_EQ(expr(gen, R"({"type": "name", "value": "q"})"), "q");  // inline parameter
  // In symbolic mode an unknown name comes back as itself instead of raising.
  EXPECT_EQ(expr(gen, undeclared, {}, true), "zz");                // symbolic: itself
  EXPECT_EQ(expr(gen, ext, {}, true), "ext");
  // An external parameter without data fails only outside symbolic mode.
  EXPECT_EQ(error_text<mavrek::ValueError>([&] { expr(gen, ext); }),
            "Parameter 'ext' is declared as external in the model but no value was provided in the data file.");
  EXPECT_EQ(error_text<mavrek::ValueError>([&] { expr(gen, undeclared); }),
            "Undeclared variable or unhandled context: zz");
  // Parentheses translate their content with symbolic off.
  EXPECT_EQ(error_text<mavrek::ValueError>([&] {
              expr(gen, R"({"type": "parenthesized_expression", "expression": {"type": "name", "value": "zz"}})", {},
                   true);
            }),
            "Undeclared variable or unhandled context: zz");
}

TEST(GeneratorNames, ScriptNamesAvoidKeywordsScriptNamesAndEachOther) {
  Value ast = model_ast(R"([
    {"type": "parameter_inline", "name": "lambda", "value": 1},
    {"type": "parameter_inline", "name": "lambda_", "value": 2},
    {"type": "parameter_inline", "name": "model", "value": 3},
    {"type": "parameter_inline", "name": "S_index", "value": 4},
    {"type": "parameter_inline", "name": "plain", "value": 5}])",
                        "null");
  GurobiCodeGenerator gen(ast);
  // Python keywords get a trailing underscore.
  EXPECT_EQ(gen._script_name("lambda"), "lambda_");
  // lambda_ is taken by lambda's script name, so it gets one more underscore.
  EXPECT_EQ(gen._script_name("lambda_"), "lambda__");
  // Names the script itself uses, such as model and results_container, are renamed too.
  EXPECT_EQ(gen._script_name("model"), "model_");
  // The user's S_index yields to S_index_, leaving S_index to the companion built from S below.
  EXPECT_EQ(gen._script_name("S_index"), "S_index_");
  EXPECT_EQ(gen._script_name("plain"), "plain");
  EXPECT_EQ(gen._script_name("results_container"), "results_container_");
  // Names shaped like generated helpers (_cmp_expr_1, neq_flag_x) are renamed as well.
  EXPECT_EQ(gen._script_name("_cmp_expr_1"), "_cmp_expr_1_");
  EXPECT_EQ(gen._script_name("neq_flag_x"), "neq_flag_x_");
  // Same OPL name, same script name, every time.
  EXPECT_EQ(gen._script_name("lambda"), "lambda_");
  // Companions are built on the script name and stay unique.
  EXPECT_EQ(gen._derived_name("S", "_index"), "S_index");
  // Companions start from the script name: lambda becomes lambda_ before "_index" is added.
  EXPECT_EQ(gen._derived_name("lambda", "_index"), "lambda__index");
  EXPECT_EQ(gen._derived_name("x", "", "neq_flag_"), "neq_flag_x");
  // neq_flag_x_ already belongs to the user's neq_flag_x, so the companion for x_ takes another
  // underscore.
  EXPECT_EQ(gen._derived_name("x_", "", "neq_flag_"), "neq_flag_x__");  // neq_flag_x_ is taken
  EXPECT_EQ(gen._aux_name("_cmp_expr_1"), "_cmp_expr_1");
  // Asking twice for the same auxiliary name returns it unchanged both times.
  EXPECT_EQ(gen._aux_name("_cmp_expr_1"), "_cmp_expr_1");
  // model_ is the script name of the parameter model, so the auxiliary skips to model__.
  EXPECT_EQ(gen._aux_name("model"), "model__");  // never a name the script uses
  // Names in script text use the script name; the user's spelling stays in labels.
  EXPECT_EQ(expr(gen, R"({"type": "name", "value": "lambda"})"), "lambda_");
}

TEST(GeneratorNames, NameMapKeepsEveryEntryThroughGrowth) {
  NameMap map;
  // A thousand inserts force the map through repeated growth.
  for (int k = 0; k < 1000; ++k) map["x" + std::to_string(k)] = "v" + std::to_string(k);
  // Assigning an existing key keeps one entry, so the size stays 1000.
  map["x7"] = "seven";  // replaces in place
  ASSERT_EQ(map.size(), 1000u);
  for (int k = 0; k < 1000; ++k) {
    // find returns a pointer, null when the key is absent.
    const std::string* v = map.find("x" + std::to_string(k));
    ASSERT_NE(v, nullptr) << k;
    EXPECT_EQ(*v, k == 7 ? "seven" : "v" + std::to_string(k));
  }
  EXPECT_EQ(map.find("x1000"), nullptr);
  EXPECT_EQ(map.count(""), 0u);
  // at throws std::out_of_range for a missing key.
  EXPECT_THROW(map.at("nope"), std::out_of_range);
  // Iteration follows insertion order, and end() - 1 relies on random-access iterators.
  EXPECT_EQ(map.begin()->first, "x0");  // insertion order
  EXPECT_EQ((map.end() - 1)->first, "x999");
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------
TEST(GeneratorExpressions, LeafAndOperatorTexts) {
  Value ast = model_ast("[]", "null");
  // a, b and c are data values, so plain names resolve through the data route.
  GurobiCodeGenerator gen(ast, Value::map({{"a", 1}, {"b", 2}, {"c", 3}}));
  const IteratorMap none;
  struct Case {
    const char* node;
    const char* text;
  } cases[] = {
      {R"({"type": "number", "value": 2.5})", "2.5"},
      {R"({"type": "boolean_literal", "value": true})", "1"},
      {R"({"type": "boolean_literal", "value": 0})", "0"},
      {R"({"type": "string_literal", "value": "it's"})", "\"it's\""},
      {R"({"type": "string_literal"})", "None"},
      {R"({"type": "parenthesized_expression", "expression": {"type": "parenthesized_expression", "expression": {"type": "name", "value": "a"}}})",
       "((a))"},
      {R"({"type": "binop", "op": "+", "left": {"type": "name", "value": "a"}, "right": {"type": "number", "value": 1}})",
       "(a + 1)"},
      {R"({"type": "binop", "op": "!=", "left": {"type": "name", "value": "a"}, "right": {"type": "name", "value": "b"}})",
       "(a != b)"},
      {R"({"type": "binop", "op": "-", "left": {"type": "name", "value": "a"}, "right": {"type": "number", "value": -3}})",
       "(a - -3)"},
      {R"({"type": "uminus", "value": {"type": "name", "value": "a"}})", "-(a)"},
      {R"({"type": "not", "value": {"type": "name", "value": "a"}})", "(not (a))"},
      {R"({"type": "and", "left": {"type": "name", "value": "a"}, "right": {"type": "name", "value": "b"}})",
       "((a) and (b))"},
      {R"({"type": "or", "left": {"type": "name", "value": "a"}, "right": {"type": "name", "value": "b"}})",
       "((a) or (b))"},
      {R"({"type": "minl", "args": [{"type": "name", "value": "a"}, {"type": "name", "value": "b"}, {"type": "name", "value": "c"}]})",
       "min(a, b, c)"},
      {R"({"type": "maxl"})", "max()"},
      {R"({"type": "funcall", "name": "sqrt", "args": [{"type": "name", "value": "a"}]})", "math.sqrt(a)"},
      // Conditional: one enclosing pair of the condition is dropped.
      {R"({"type": "conditional", "condition": {"type": "binop", "op": ">", "left": {"type": "name", "value": "a"}, "right": {"type": "name", "value": "b"}}, "then": {"type": "name", "value": "a"}, "else": {"type": "name", "value": "b"}})",
       "a if (a > b) else b"},
      {R"({"type": "conditional", "condition": {"type": "parenthesized_expression", "expression": {"type": "binop", "op": ">", "left": {"type": "name", "value": "a"}, "right": {"type": "name", "value": "b"}}}, "then": {"type": "number", "value": 1}, "else": {"type": "number", "value": 0}})",
       "1 if ((a > b)) else 0"},
      {R"({"type": "conditional", "condition": {"type": "name", "value": "a"}, "then": {"type": "number", "value": 1}, "else": {"type": "number", "value": 0}})",
       "1 if (a) else 0"},
  };
  // Every binop gets its own parentheses, so a negative right operand is written "- -3" with none
  // of its own. Boolean literals become 1 or 0, a missing string value becomes None, unary minus
  // and not wrap their operand, minl and maxl map to min and max even without arguments, and sqrt
  // maps to math.sqrt. After its pair is dropped a condition is wrapped in one pair, so a bare
  // name shows as (a).
  for (const auto& c : cases) EXPECT_EQ(expr(gen, c.node, none), c.text) << c.node;
  // `not` as an operand keeps its own meaning: (not (a)) + 1.
  EXPECT_EQ(
      expr(
          gen,
          R"({"type": "binop", "op": "+", "left": {"type": "not", "value": {"type": "name", "value": "a"}}, "right": {"type": "number", "value": 1}})"),
      "((not (a)) + 1)");
  // sqrt with two arguments is rejected.
  EXPECT_EQ(
      error_text<mavrek::NotImplementedError>([&] {
        expr(
            gen,
            R"({"type": "funcall", "name": "sqrt", "args": [{"type": "name", "value": "a"}, {"type": "name", "value": "b"}]})");
      }),
      "Unsupported function call 'sqrt' in expression.");
  // A funcall without a name reports the name as None.
  EXPECT_EQ(error_text<mavrek::NotImplementedError>([&] { expr(gen, R"({"type": "funcall"})"); }),
            "Unsupported function call 'None' in expression.");
  // uminus, not, and, or translate their operands with symbolic off; binop passes it on.
  EXPECT_EQ(
      expr(
          gen,
          R"({"type": "binop", "op": "+", "left": {"type": "name", "value": "zz"}, "right": {"type": "number", "value": 1}})",
          none, true),
      "(zz + 1)");
  // uminus over an undeclared name fails even in symbolic mode, while the binop above passed
  // symbolic on and kept zz.
  EXPECT_THROW(expr(gen, R"({"type": "uminus", "value": {"type": "name", "value": "zz"}})", none, true),
               mavrek::ValueError);
}

TEST(GeneratorExpressions, ConditionKeepsPairsThatDoNotEncloseIt) {
  GurobiCodeGenerator gen(model_ast("[]", "null"), Value::map({{"a", 1}, {"b", 2}}));
  // Condition text "(a) + (b)" starts with "(" and ends with ")" but is not
  // one enclosed expression: dropping those characters would break it.
  const char* node = R"({"type": "conditional",
    "condition": {"type": "binop", "op": "+", "left": {"type": "parenthesized_expression", "expression": {"type": "name", "value": "a"}}, "right": {"type": "parenthesized_expression", "expression": {"type": "name", "value": "b"}}},
    "then": {"type": "number", "value": 1}, "else": {"type": "number", "value": 0}})";
  // Only a pair that runs from the first character to the last is removed; in "(a) + (b)" the
  // first "(" closes right after a, so the text is kept as it is.
  EXPECT_EQ(expr(gen, node), "1 if ((a) + (b)) else 0");
}

// OPL div truncates toward zero and mod takes the dividend's sign: -7 div 2 is -3 and -7 mod 2 is
// -1, where Python's // and % give -4 and 1.
TEST(GeneratorExpressions, CStyleIntegerDivisionAndRemainder) {
  struct Case {
    const char* op;
    std::int64_t a, b, result;
  } cases[] = {{"div", -7, 2, -3}, {"mod", -7, 2, -1}, {"div", 7, -2, -3}, {"mod", 7, -2, 1},
               {"div", 7, 2, 3},   {"mod", 7, 2, 1},   {"div", -7, -2, 3}, {"mod", -7, -2, -1}};
  // The evaluator used while generating.
  for (const auto& c : cases) {
    // _apply_operator computes on Values while generating.
    EXPECT_EQ(GurobiCodeGenerator::_apply_operator(c.op, Value(c.a), Value(c.b)), Value(c.result))
        << c.a << " " << c.op << " " << c.b;
  }
  // Plain "/" is true division, giving the float 3.0 even for a whole quotient.
  EXPECT_EQ(GurobiCodeGenerator::_apply_operator("/", Value(6), Value(2)).repr(), "3.0");
  // Division by zero raises the generator's ZeroDivisionError; an unknown operator is a
  // ValueError.
  EXPECT_THROW(GurobiCodeGenerator::_apply_operator("div", Value(1), Value(0)), mavrek::ZeroDivisionError);
  EXPECT_THROW(GurobiCodeGenerator::_apply_operator("^", Value(1), Value(2)), mavrek::ValueError);

  // The script text gives the same answers when Python runs it.
  GurobiCodeGenerator gen(model_ast("[]", "null"));
  // Builds one Python list of all eight expression texts, so one script run checks them all.
  std::string script = "results_container['gurobi_output'] = [";
  for (const auto& c : cases) {
    const Value node = Value::map({{"type", "binop"},
                                   {"op", c.op},
                                   {"left", Value::map({{"type", "number"}, {"value", c.a}})},
                                   {"right", Value::map({{"type", "number"}, {"value", c.b}})}});
    // Each text is the generated expression, evaluated by Python when the script runs.
    script += gen._traverse_expression(node, {}) + ", ";
  }
  script += "]";
  // The script's value in results_container['gurobi_output'] comes back through results().
  const auto run = ostrel::testing::run_gurobi_script(script);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto results = run.results();
  // Results line up with the cases by position.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(results[i].get<std::int64_t>(), cases[i].result) << i;
}

// a1 - a2 + a3 - ... as the parser builds it: a left-leaning chain.
Value additive_chain(int terms) {
  // Starts from 1; term k is subtracted when k is even and added when odd, each step nesting the
  // chain so far as the left operand.
  Value node = Value::map({{"type", "number"}, {"value", 1}});
  for (int k = 2; k <= terms; ++k) {
    node = Value::map({{"type", "binop"},
                       {"op", k % 2 ? "+" : "-"},
                       {"left", node},
                       {"right", Value::map({{"type", "number"}, {"value", k}})}});
  }
  return node;
}

TEST(GeneratorExpressions, LongSumsStayCompilableAndKeepTheirValue) {
  GurobiCodeGenerator gen(model_ast("[]", "null"));
  // Four terms show the plain nesting: one pair per binop.
  EXPECT_EQ(gen._traverse_expression(additive_chain(4), {}), "(((1 - 2) + 3) - 4)");
  // 1 - 2 + 3 - ... - 20000 = -10000; nested parentheses that deep are
  // beyond what Python compiles, so long chains are written in groups.
  const std::string text = gen._traverse_expression(additive_chain(20000), {});
  // Grouping must keep the text small: under 400000 characters for 20000 terms.
  EXPECT_LT(text.size(), 400000u);
  const auto run = ostrel::testing::run_gurobi_script("results_container['gurobi_output'] = " + text);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text.substr(0, 2000);
  // The pairs (1 - 2), (3 - 4), ... each give -1, and 10000 pairs give -10000.
  EXPECT_EQ(run.results().get<std::int64_t>(), -10000);

  // A subtracted term that opens a group stays subtracted: x[1] + ... +
  // x[50] - x[51] + x[52] over 0..1 is at most 51, with x[51] at 0.
  std::string objective = "x[1]";
  // Terms 2 to 52 are added except x[51], which is subtracted.
  for (int k = 2; k <= 52; ++k) objective += (k == 51 ? " - x[" : " + x[") + std::to_string(k) + "]";
  // Each x lies in 0..1, so the maximum sets the 51 added terms to 1 and x[51] to 0.
  const SolvedModel solved =
      testing::solve_opl("dvar float x[1..52] in 0..1;\nmaximize " + objective + ";\nsubject to { x[1] <= 1; }\n");
  ASSERT_TRUE(solves_to(solved, 51.0));
  EXPECT_EQ(solved.results["solution"]["x[51]"], 0.0);
}

TEST(GeneratorExpressions, ArithmeticOnComparisonsAsksForReification) {
  GurobiCodeGenerator gen(model_ast("[]", "null"), Value::map({{"a", 1}, {"b", 2}}));
  // Symbolic mode and non-arithmetic operators never reify.
  const char* node = R"({"type": "binop", "op": "*", "left": {"type": "name", "value": "a"},
    "right": {"type": "parenthesized_expression", "expression": {"type": "binop", "op": ">=", "left": {"type": "name", "value": "a"}, "right": {"type": "name", "value": "b"}}}})";
  // Symbolic mode keeps the comparison as plain text inside the product.
  EXPECT_EQ(expr(gen, node, {}, true), "(a * ((a >= b)))");
  // No reification lines were written.
  EXPECT_TRUE(gen.gurobi_code_lines.empty());
}

TEST(GeneratorExpressions, ComparisonNodeTest) {
  struct Case {
    const char* node;
    bool comparison;
  } cases[] = {
      {R"({"type": "binop", "op": ">="})", true},
      {R"({"type": "constraint", "op": "<"})", true},
      {R"({"type": "parenthesized_expression", "expression": {"type": "parenthesized_expression", "expression": {"type": "binop", "op": "=="}}})",
       true},
      {R"({"type": "binop", "op": "!="})", true},  // 1 - (==) as a value
      {R"({"type": "binop", "op": "+"})", false},
      {R"({"type": "parenthesized_expression"})", false},
      {R"(3)", false},
  };
  // A binop or constraint with a comparison operator counts, also through nested parentheses, "!="
  // included; a node without such an operator or a non-map node does not.
  for (const auto& c : cases) EXPECT_EQ(GurobiCodeGenerator::_is_comparison_node(J(c.node)), c.comparison) << c.node;
}

// ---------------------------------------------------------------------------
// Constraint names and comparison text
// ---------------------------------------------------------------------------
TEST(GeneratorNaming, NameExpressionsLabelsAndComparisons) {
  GurobiCodeGenerator gen(model_ast("[]", "null"));
  // Without a label in force the name is the quoted prefix.
  EXPECT_EQ(gen._format_name_expr("c0"), "'c0'");
  // A suffix is joined into the same literal.
  EXPECT_EQ(gen._format_name_expr("aux", "_reify_ge1_b"), "'aux_reify_ge1_b'");
  gen._active_label_name_expr = "'cap'";
  // A label in force replaces the prefix.
  EXPECT_EQ(gen._format_name_expr("c3"), "'cap'");
  // With a label the suffix is added by Python string concatenation when the script runs.
  EXPECT_EQ(gen._format_name_expr("c3", "_neq1"), "('cap' + '_neq1')");
  // An empty label expression counts as none.
  gen._active_label_name_expr = "";
  EXPECT_EQ(gen._format_name_expr("c3"), "'c3'");

  // Without a name the base is 'ct'; the iterator values are joined when the script runs, giving
  // e.g. "ct[1,2]".
  EXPECT_EQ(gen._compute_label_expr(J(R"({"iterators": ["i", "j"]})")),
            "('ct' + '[' + ','.join(str(v) for v in [i, j]) + ']')");
  EXPECT_EQ(gen._compute_label_expr(J(R"({"name": "cap", "iterators": []})")), "'cap'");
  // Iterator names go through the script name, so lambda is written lambda_.
  EXPECT_EQ(gen._compute_label_expr(J(R"({"name": "cap", "iterators": ["lambda"]})")),
            "('cap' + '[' + ','.join(str(v) for v in [lambda_]) + ']')");
  // A non-string iterator is a TypeError.
  EXPECT_THROW(gen._compute_label_expr(J(R"({"iterators": ["i", 3]})")), mavrek::TypeError);

  // Strict comparisons become non-strict with an offset of 1e-05, the right side parenthesized so
  // the offset applies to all of it.
  EXPECT_EQ(gen._gurobi_comparison_expr("x", ">", "y"), "x >= (y) + 1e-05");
  EXPECT_EQ(gen._gurobi_comparison_expr("x", "<", "a + b"), "x <= (a + b) - 1e-05");
  // Non-strict comparisons and equality pass through unchanged.
  EXPECT_EQ(gen._gurobi_comparison_expr("x", ">=", "y"), "x >= y");
  EXPECT_EQ(gen._gurobi_comparison_expr("x", "==", "y"), "x == y");
}

// ---------------------------------------------------------------------------
// Lookups, ranges, loops
// ---------------------------------------------------------------------------
// Lookups go through an index by name: a declaration added to the list, or
// a list put in the place of the old one, is found all the same.
TEST(GeneratorLookups, DeclarationsAddedOrReplacedAreFound) {
  // Only x is declared at first.
  GurobiCodeGenerator gen(model_ast(R"([{"type": "parameter_inline", "name": "x", "value": 1}])", "null"));
  EXPECT_TRUE(gen._find_declaration_by_name("late").is_none());
  // Appending to the stored list is seen by the next lookup.
  gen.ast["declarations"].append(Value::map({{"type", "dvar"}, {"name", "late"}, {"var_type", "float"}}));
  EXPECT_EQ(gen._find_declaration_by_name("late")["type"], Value("dvar"));
  // Replacing the whole list drops "late" and makes x a dvar.
  gen.ast.set_item("declarations", Value::list({Value::map({{"type", "dvar"}, {"name", "x"}})}));
  EXPECT_EQ(gen._find_declaration_by_name("x")["type"], Value("dvar"));
  EXPECT_TRUE(gen._find_declaration_by_name("late").is_none());
}

TEST(GeneratorLookups, DeclarationsSetsAndDecisionVariables) {
  GurobiCodeGenerator gen(model_ast(R"([
    {"type": "parameter_inline", "name": "x", "value": 1},
    {"type": "dvar", "name": "x", "var_type": "float"},
    {"type": "dvar_indexed", "name": "y", "var_type": "float"},
    {"type": "typed_set_external", "name": "S"},
    {"type": "range_declaration_inline", "name": "R"}])",
                                    "null"));
  // With two declarations named x and no filter, the first, a parameter, is found.
  EXPECT_EQ(gen._find_declaration_by_name("x")["type"], Value("parameter_inline"));
  // A type filter picks the first declaration of a listed type.
  EXPECT_EQ(gen._find_declaration_by_name("x", {"dvar"})["type"], Value("dvar"));
  // An empty filter matches nothing.
  EXPECT_TRUE(gen._find_declaration_by_name("x", std::vector<std::string_view>{}).is_none());
  EXPECT_TRUE(gen._find_declaration_by_name("nope").is_none());
  EXPECT_TRUE(gen._find_declaration_by_name("x", {"typed_set_external"}).is_none());
  EXPECT_EQ(gen._find_declaration_by_name("R", {"dvar", "range_declaration_inline"})["type"],
            Value("range_declaration_inline"));
  // Only a set gives its name; a range gives nullopt.
  EXPECT_EQ(gen._emit_set_name_if_declared("S"), "S");
  EXPECT_EQ(gen._emit_set_name_if_declared("R"), std::nullopt);

  struct Case {
    const char* node;
    bool depends;
  } cases[] = {
      {R"({"type": "name", "value": "x"})", false},  // first declaration of x is a parameter
      {R"({"type": "indexed_name", "name": "y"})", true},
      {R"({"type": "binop", "left": {"type": "number"}, "right": {"type": "field_access", "base": {"type": "name", "value": "y"}}})",
       true},
      {R"({"type": "sum", "expression": {"type": "number"}, "index_constraint": {"type": "indexed_name", "name": "y"}})",
       true},
      {R"({"type": "tuple_literal", "elements": [{"type": "number"}, {"type": "indexed_name", "name": "y"}]})", true},
      {R"({"type": "conditional", "condition": {"type": "number"}, "then": {"type": "number"}, "else": {"type": "uminus", "value": {"type": "indexed_name", "name": "y"}}})",
       true},
      {R"({"type": "funcall", "args": [{"type": "indexed_name", "name": "y"}]})", false},
      {R"({"type": "name", "value": "undeclared"})", false},
      {R"(null)", false},
  };
  // A node depends on a decision variable when a name in it has a variable declaration as its
  // first declaration, searched through operands, field bases, sum parts, tuple elements and
  // conditional branches; funcall arguments are not searched, and null or undeclared names give
  // false.
  for (const auto& c : cases) EXPECT_EQ(gen._expr_depends_on_decision_var(J(c.node)), c.depends) << c.node;
}

TEST(GeneratorLookups, RangesFromDeclarations) {
  GurobiCodeGenerator gen(model_ast(R"([
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}},
    {"type": "range_declaration_inline", "name": "H", "start": {"type": "number", "value": 1},
     "end": {"type": "binop", "op": "/", "left": {"type": "number", "value": 6}, "right": {"type": "number", "value": 2}}},
    {"type": "range_declaration_inline", "name": "B", "start": {"type": "number", "value": 1},
     "end": {"type": "binop", "op": "/", "left": {"type": "number", "value": 7}, "right": {"type": "number", "value": 2}}},
    {"type": "range_declaration_inline", "name": "F", "start": {"type": "number", "value": 0}, "end": {"type": "name", "value": "f"}},
    {"type": "typed_set", "name": "S"}])",
                                    "null"),
                          Value::map({{"n", 4}, {"f", 2.5}}));
  // A name bound is written by name even when the data holds it; the end gets + 1.
  EXPECT_EQ(gen._emit_range_from_declaration("R", {}, false), "range(1, n + 1)");
  // The constant quotient 6 / 2 is folded to the whole number 3.
  EXPECT_EQ(gen._emit_range_from_declaration("H", {}, false), "range(1, 3 + 1)");
  // 7 / 2 = 3.5 is no valid range bound.
  EXPECT_EQ(error_text<mavrek::SemanticError>([&] { gen._emit_range_from_declaration("B", {}, false); }),
            "Range 'B' has a bound that is not a whole number: 3.5.");
  // f is looked up in the data, where 2.5 fails the same check.
  EXPECT_EQ(error_text<mavrek::SemanticError>([&] { gen._emit_range_from_declaration("F", {}, false); }),
            "Range 'F' has a bound that is not a whole number: 2.5.");
  // S is declared, but as a set, so no range is found.
  EXPECT_EQ(error_text<mavrek::SemanticError>([&] { gen._emit_range_from_declaration("S", {}, false); }),
            "Range 'S' not found in declarations.");

  GurobiCodeGenerator no_data(gen.ast);
  // With true the name bound is written without a data lookup; with false the missing n raises.
  EXPECT_EQ(no_data._emit_range_from_declaration("R", {}, true), "range(1, n + 1)");
  EXPECT_THROW(no_data._emit_range_from_declaration("R", {}, false), mavrek::ValueError);
}

TEST(GeneratorLoops, LoopHeaders) {
  GurobiCodeGenerator gen(model_ast("[]", "null"));
  using Lines = std::vector<std::pair<int, std::string>>;
  struct Case {
    std::vector<std::string> vars, ranges;
    Lines lines;
    int depth;
  } cases[] = {
      {{}, {}, {}, 0},
      {{"i"}, {"R"}, {{0, "for i in R:"}}, 1},
      {{"i", "j"},
       {"range(1, n + 1)", "S"},
       {{0, "import itertools  # needed for multi-index forall"},
        {0, "for i, j in itertools.product(range(1, n + 1), S):"}},
       1},
      // A range that names an earlier iterator: nested loops.
      {{"i", "j", "k"},
       {"range(1, n + 1)", "range((i + 1), n + 1)", "K"},
       {{0, "for i in range(1, n + 1):"}, {1, "for j in range((i + 1), n + 1):"}, {2, "for k in K:"}},
       3},
      // An identifier only inside a string literal or after a dot is no reference.
      {{"i", "j"},
       {"A", "b.i + ['i']"},
       {{0, "import itertools  # needed for multi-index forall"},
        {0, "for i, j in itertools.product(A, b.i + ['i']):"}},
       1},
  };
  for (const auto& c : cases) {
    // Builds the header without writing it: lines are (extra indent, text) pairs and depth is the
    // number of loops opened. Independent ranges share one itertools.product with an import line,
    // while a range naming an earlier iterator forces nested loops.
    const LoopHeader h = gen._construct_loop_header(c.vars, c.ranges);
    EXPECT_EQ(h.lines, c.lines);
    EXPECT_EQ(h.depth, c.depth);
  }
  EXPECT_TRUE(gen.gurobi_code_lines.empty());  // building writes nothing

  gen.indent_level = 1;
  // _open_loop writes the header at the current level and returns the depth; the caller must lower
  // indent_level by it after the body.
  const int depth = gen._open_loop(gen._construct_loop_header({"i", "j"}, {"range(1, n + 1)", "range(i, n + 1)"}));
  gen._add_code_line("body");
  gen.indent_level -= depth;
  EXPECT_EQ(gen.indent_level, 1);
  // Lines sit at levels 1, 2 and 3: the base level plus each line's own offset, with the body one
  // deeper than the innermost loop.
  EXPECT_THAT(gen.gurobi_code_lines,
              ElementsAre("    for i in range(1, n + 1):", "        for j in range(i, n + 1):", "            body"));
}

// ---------------------------------------------------------------------------
// Tuple field access
// ---------------------------------------------------------------------------
TEST(GeneratorFieldAccess, PositionAndPlainForms) {
  // E is external and the second set has an empty name, so for an iterator without sem_type only
  // Arcs counts as the first named set_of_tuples.
  GurobiCodeGenerator gen(model_ast(R"([
    {"type": "set_of_tuples_external", "name": "E", "tuple_type": "Other"},
    {"type": "set_of_tuples", "name": "", "tuple_type": "Other"},
    {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}])",
                                    "null"),
                          Value::map({{"t", 1}}));
  // Arc lists src twice; the first position, 0, is used, and dst is at 1.
  gen.tuple_types = J(R"({"Arc": [{"name": "src"}, {"name": "dst"}, {"name": "src"}],
                          "Other": [{"name": "dst"}]})");
  const IteratorMap its{{"a", "a"}};
  struct Case {
    const char* node;
    const char* text;
  } cases[] = {
      {R"({"type": "field_access", "base": {"type": "name", "value": "t", "sem_type": "Arc"}, "field": "dst"})",
       "(t['dst'] if isinstance(t, dict) else t[1])"},
      {R"({"type": "field_access", "base": {"type": "name", "value": "t", "sem_type": "Arc"}, "field": "cost"})",
       "t['cost']"},
      {R"({"type": "field_access", "base": {"type": "name", "value": "t", "sem_type": "Nope"}, "field": "dst"})",
       "t['dst']"},
      // An iterator base without sem_type: the first named set_of_tuples.
      {R"({"type": "field_access", "base": {"type": "name", "value": "a"}, "field": "src"})",
       "(a['src'] if isinstance(a, dict) else a[0])"},
      {R"({"type": "field_access", "base": {"type": "parenthesized_expression", "expression": {"type": "name", "value": "a"}}, "field": "src"})",
       "(a)['src']"},
  };
  for (const auto& c : cases) {
    // A field found in the tuple type gives a choice made when the script runs between dict access
    // and position; a field not in the type, an unknown type or a parenthesized base gives dict
    // access only.
    EXPECT_EQ(expr(gen, c.node, its), c.text) << c.node;
    // Symbolic mode produces the same texts.
    EXPECT_EQ(expr(gen, c.node, its, true), c.text) << c.node;
  }
  // Without tuple types no position is known, so only dict access is written.
  GurobiCodeGenerator bare(model_ast("[]", "null"), Value::map({{"t", 1}}));
  EXPECT_EQ(
      expr(bare,
           R"({"type": "field_access", "base": {"type": "name", "value": "t", "sem_type": "Arc"}, "field": "dst"})"),
      "t['dst']");
}

// ---------------------------------------------------------------------------
// Whole scripts on the HiGHS runtime
// ---------------------------------------------------------------------------
TEST(GeneratorScripts, ObjectiveWithIntegerOperatorsSolves) {
  // minimize x * (-7 div 2) + y * (-7 mod 2) + p with x, y boolean: -3 - 1 + 10.
  const char* num7 = R"({"type": "uminus", "value": {"type": "number", "value": 7}})";
  // The objective x * (-7 div 2) + lambda * (-7 mod 2) + p as JSON, with the divisions
  // parenthesized.
  const std::string objective = std::string(R"({"type": "minimize", "expression":
    {"type": "binop", "op": "+",
     "left": {"type": "binop", "op": "+",
       "left": {"type": "binop", "op": "*", "left": {"type": "name", "value": "x"},
                "right": {"type": "parenthesized_expression", "expression": {"type": "binop", "op": "div", "left": )") +
                                num7 + R"(, "right": {"type": "number", "value": 2}}}},
       "right": {"type": "binop", "op": "*", "left": {"type": "name", "value": "lambda"},
                "right": {"type": "parenthesized_expression", "expression": {"type": "binop", "op": "mod", "left": )" +
                                num7 + R"(, "right": {"type": "number", "value": 2}}}}},
     "right": {"type": "name", "value": "p"}}})";
  // lambda is a Python keyword, so the script renames the variable.
  GurobiCodeGenerator gen(model_ast(R"([
    {"type": "parameter_inline", "name": "p", "value": 10},
    {"type": "dvar", "name": "x", "var_type": "boolean"},
    {"type": "dvar", "name": "lambda", "var_type": "boolean"}])",
                                    objective));
  const SolvedModel s = run_model(gen);
  // Both booleans at 1 give -3 - 1 + 10 = 6, the minimum.
  ASSERT_TRUE(solves_to(s, Outcome(6.0, 1e-9)));
  EXPECT_NEAR(s.results["solution"]["x"].get<double>(), 1.0, 1e-9);
  EXPECT_NEAR(s.results["solution"]["lambda"].get<double>(), 1.0, 1e-9);  // the user's name, not the script's
}

// Bs's tuples <3, 10> and <4, 20> have cap first; reading cap at A's position, the second field,
// would give 10 and 20.
TEST(GeneratorScripts, FieldOfAnIteratorUsesTheTupleTypeOfItsOwnSet) {
  // Two tuple types share the field name `cap` at different positions; the
  // constraint must read the field of the set the iterator runs over.
  const char* mod = R"(
    tuple A { int id; int cap; }
    tuple B { int cap; int id; }
    {A} As = {<1, 5>, <2, 7>};
    {B} Bs = {<3, 10>, <4, 20>};
    dvar float+ y[Bs];
    maximize sum(b in Bs) y[b];
    subject to { forall(b in Bs) y[b] <= b.cap; })";
  EXPECT_TRUE(opl_solves_to(mod, "", Outcome(7.0, 1e-9)));  // 3 + 4, not 10 + 20
}

}  // namespace
}  // namespace milp_emitter
