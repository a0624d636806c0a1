// Declarations section: every declaration kind, its exact lines and errors,
// and small models whose declared variables are checked on the HiGHS runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "milp_emitter/generator_test_util.h"
#include "support/script_runner.h"

namespace milp_emitter {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::J;
using testing::lines_written;
using testing::model_ast;

// The lines of the declarations section for `decls` (JSON), title and the
// closing "", "model.update()", "" left out.
std::vector<std::string> declare(GurobiCodeGenerator& gen, const Value& decls) {
  // Collects every line the generator writes while the section is generated, title and closing
  // lines included.
  auto lines = lines_written(gen, [&] { gen._generate_declarations(decls); });
  // Four is the title plus the three closing lines, which is what an empty declaration list
  // produces; the slices below take at least that many.
  EXPECT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "# Decision Variables and Parameters");
  // The closing frame is checked as the last three lines, so any output after "model.update()"
  // fails here.
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()), ElementsAre("", "model.update()", ""));
  // The section must be valid Python on its own.
  std::string section, error;
  // Each line gets its newline so the compile check below sees the section as one module, with
  // indentation intact.
  for (const auto& line : lines) section += line + "\n";
  // Compiling the section on its own catches quoting or bracket slips in emitted literals; a
  // failure prints the error and the full section.
  EXPECT_TRUE(ostrel::testing::python_compiles(section, &error)) << error << "\n" << section;
  // Drops the title in front and the three closing lines, leaving only the declaration lines; for
  // "[]" the result is empty.
  return {lines.begin() + 1, lines.end() - 3};
}

// Builds a generator whose AST holds just these declarations, with the optional data map, and
// returns the declaration lines of that one section.
std::vector<std::string> declare(std::string_view decls_json, const Value& data = Value()) {
  const Value decls = J(decls_json);
  // The same declaration list goes into the AST and, below, into the section call, so lookups by
  // name and the emitted order agree.
  GurobiCodeGenerator gen(Value::map({{"declarations", decls}}), data);
  return declare(gen, decls);
}

// Runs fn and reports the message and line number of an exception of type E; other exception types
// still propagate. When nothing is thrown the pair is "<no error>" with no line, so a comparison
// against an expected message fails visibly.
template <class E, class Fn>
std::pair<std::string, std::optional<std::int64_t>> error_of(Fn&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return {e.message(), e.lineno()};
  }
  return {"<no error>", std::nullopt};
}

// Catches the common mavrek::Exception base, so any error kind raised while writing the section
// becomes its message and line.
std::pair<std::string, std::optional<std::int64_t>> declaration_error(std::string_view decls_json,
                                                                      const Value& data = Value()) {
  return error_of<mavrek::Exception>([&] { declare(decls_json, data); });
}

TEST(Declarations, SectionFrameSkipsAndUnknownKinds) {
  // With no declarations only the frame is written, so the stripped lines are empty.
  EXPECT_TRUE(declare("[]").empty());
  // Kinds written elsewhere add nothing.
  EXPECT_TRUE(declare(R"([{"type": "dexpr", "name": "e"}, {"type": "dexpr_indexed"},
    {"type": "tuple_array", "name": "ta"}, {"type": "tuple_array_external", "name": "tb"},
    {"type": "set_of_tuples", "name": "A"}, {"type": "set_of_tuples_external", "name": "B"}])")
                  .empty());
  // A kind that is neither handled nor a parameter kind is rejected with its type name in the
  // message.
  EXPECT_EQ(declaration_error(R"([{"type": "widget", "name": "w"}])").first,
            "Declaration type 'widget' is not supported by the Gurobi code generator.");

  // Parameters the data section wrote as maps are skipped, even unknown parameter kinds.
  const Value decls = J(R"([{"type": "parameter_inline", "name": "p", "value": 1},
                            {"type": "parameter_strange", "name": "p"},
                            {"type": "parameter_inline", "name": "q", "value": 2}])");
  GurobiCodeGenerator gen(Value::map({{"declarations", decls}}));
  // Marking p as already written by the data section makes both p entries skip, the unknown
  // parameter_strange kind included, so only q reaches the output.
  gen.dict_params.insert("p");
  EXPECT_THAT(declare(gen, decls), ElementsAre("q = 2"));
  gen.dict_params.clear();
  // Once p is no longer marked, parameter_strange reaches dispatch and fails as
  // NotImplementedError.
  EXPECT_THROW(declare(gen, decls), mavrek::NotImplementedError);
}

TEST(Declarations, DebugLogOfTheSectionAndItsParameters) {
  std::vector<std::string> records;
  // Debug records are produced only at Debug level; the sink keeps those of the emitter's logger
  // alone.
  Logger::set_level(LogLevel::Debug);
  Logger::set_sink([&](LogLevel level, const std::string& logger, const std::string& message) {
    if (level == LogLevel::Debug && logger == "mavrek.milp_emitter") records.push_back(message);
  });
  const Value decls = J(R"([{"type": "parameter_inline", "name": "p", "value": 1, "inline": true},
                            {"type": "dvar", "name": "x", "var_type": "float"}])");
  GurobiCodeGenerator gen(Value::map({{"declarations", decls}}));
  gen.dict_params.insert("p");  // skipped, still logged
  declare(gen, decls);
  // Level and sink are process-wide, so both are reset before the assertions, keeping later tests
  // unaffected even when one of these fails.
  Logger::set_sink({});
  Logger::set_level(LogLevel::Info);
  // Exactly two records: the section entry and the parameter line; the dvar adds none. Flags are
  // printed Python-style, so the absent "external" key shows as None.
  EXPECT_THAT(records, ElementsAre("Entering _generate_declarations",
                                   "_generate_declarations: Emitting parameter 'p' type=parameter_inline inline=True "
                                   "external=None"));
}

TEST(Declarations, TupleTypesAreRebuiltAndWriteNothing) {
  const Value decls = J(R"([{"type": "tuple_type", "name": "T", "fields": [{"name": "a"}]},
                            {"type": "tuple_type", "name": "T", "fields": [{"name": "b"}, {"name": "c"}]}])");
  GurobiCodeGenerator gen(Value::map({{"declarations", decls}}));
  // A stale entry shows that the map is rebuilt from the declarations, not merged into.
  gen.tuple_types = J(R"({"Old": []})");
  EXPECT_TRUE(declare(gen, decls).empty());
  // Only T remains, with the fields of its second declaration: a later tuple_type of the same name
  // replaces the earlier one.
  EXPECT_EQ(gen.tuple_types.repr(), "{'T': [{'name': 'b'}, {'name': 'c'}]}");
}

// The variable-type table through the three paths that declare variables.
TEST(Declarations, VariableTypesThroughEveryPath) {
  // Each case gives the argument text expected on each path; the scalar and range-indexed paths
  // share a column because they emit the same arguments.
  struct Case {
    const char* var_type;
    const char* scalar_args;   // _decl_dvar and _decl_dvar_indexed
    const char* one_set_args;  // a variable over one named set
  } cases[] = {
      {"boolean", "vtype=GRB.BINARY, name='x'", "vtype=GRB.BINARY, name='x'"},
      {"int+", "vtype=GRB.INTEGER, name='x', lb=0", "vtype=GRB.INTEGER, name='x', lb=0"},
      {"int", "vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY", "vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY"},
      {"float+", "vtype=GRB.CONTINUOUS, name='x', lb=0", "vtype=GRB.CONTINUOUS, name='x', lb=0"},
      {"float", "vtype=GRB.CONTINUOUS, name='x', lb=-GRB.INFINITY", "vtype=GRB.CONTINUOUS, name='x', lb=-GRB.INFINITY"},
      {"integer", "name='x'", "vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY"},
      {"Boolean", "name='x'", "vtype=GRB.CONTINUOUS, name='x', lb=-GRB.INFINITY"},
  };
  // For every var_type the same variable x goes through three declarations: scalar, over a numeric
  // range, and over one named set.
  for (const auto& c : cases) {
    const std::string t = c.var_type;
    const Value scalar = Value::list({Value::map({{"type", "dvar"}, {"name", "x"}, {"var_type", t}})});
    GurobiCodeGenerator g1(Value::map({{"declarations", scalar}}));
    // Type names outside the five listed ones ("integer", "Boolean") get only name= here, with no
    // vtype or bound, while the named-set column shows the different text that path gives them.
    EXPECT_THAT(declare(g1, scalar), ElementsAre(std::string("x = model.addVar(") + c.scalar_args + ")")) << t;
    // The variable map records the script name under the OPL name; here both are x.
    EXPECT_EQ(g1.gurobi_var_map.at("x"), "x");

    // The inclusive OPL range 1..n becomes range(1, n + 1), with the end written as the name n,
    // since no data is given.
    const Value ranged = J(R"([{"type": "dvar_indexed", "name": "x", "var_type": ")" + t +
                           R"(", "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                             "end": {"type": "name", "value": "n"}}]}])");
    GurobiCodeGenerator g2(Value::map({{"declarations", ranged}}));
    EXPECT_THAT(declare(g2, ranged),
                ElementsAre(std::string("x = model.addVars(range(1, n + 1), ") + c.scalar_args + ")"))
        << t;

    // No declaration or data defines S, yet the line still writes S by name.
    const Value over_set = J(R"([{"type": "dvar_indexed", "name": "x", "var_type": ")" + t +
                             R"(", "dimensions": [{"type": "named_set_dimension", "name": "S"}]}])");
    GurobiCodeGenerator g3(Value::map({{"declarations", over_set}}));
    // Over one named set the set is passed to addVars as it is, with no itertools.product around
    // it.
    EXPECT_THAT(declare(g3, over_set), ElementsAre(std::string("x = model.addVars(S, ") + c.one_set_args + ")")) << t;
    EXPECT_EQ(g3.gurobi_var_map.at("x"), "x");
  }
}

TEST(Declarations, IndexedVariableDimensions) {
  const char* decls = R"([
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 0}, "end": {"type": "number", "value": 3}},
    {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc", "value": [[1, 2], [2, 3]]},
    {"type": "dvar_indexed", "name": "a", "var_type": "float", "dimensions": [{"type": "named_range_dimension", "name": "R"}]},
    {"type": "dvar_indexed", "name": "b", "var_type": "float", "dimensions": [{"type": "named_range_dimension", "name": "R", "start": {"type": "number", "value": 2}}]},
    {"type": "dvar_indexed", "name": "c", "var_type": "float", "dimensions": [{"type": "named_range_dimension", "name": "Q"}]},
    {"type": "dvar_indexed", "name": "d", "var_type": "boolean", "dimensions": [
       {"type": "named_set_dimension", "name": "Arcs"}, {"type": "named_range_dimension", "name": "R"}]},
    {"type": "dvar_indexed", "name": "e", "var_type": "boolean", "dimensions": [
       {"type": "named_set_dimension", "name": "Arcs"}, {"type": "named_set_dimension", "name": "Arcs"}]},
    {"type": "dvar_indexed", "name": "f", "var_type": "int", "dimensions": [{"type": "named_set_dimension", "name": "Empty"},
       {"type": "range_index", "start": {"type": "name", "value": "lo"}, "end": {"type": "binop", "op": "-", "left": {"type": "name", "value": "n"}, "right": {"type": "number", "value": 1}}}]}])";
  // R is written from its end bound, 3. b keeps R's end but takes its own start 2; c names the
  // undeclared range Q and starts at 1. Arcs is declared before a, b and c, but its literal
  // appears only before d, the first variable over it. f's end "n - 1" is parenthesized before the
  // + 1.
  EXPECT_THAT(declare(decls),
              ElementsAre("R = 3",
                          // A range dimension starts at the range's own first value.
                          "a = model.addVars(range(0, R + 1), vtype=GRB.CONTINUOUS, name='a', lb=-GRB.INFINITY)",
                          "b = model.addVars(range(2, R + 1), vtype=GRB.CONTINUOUS, name='b', lb=-GRB.INFINITY)",
                          "c = model.addVars(range(1, Q + 1), vtype=GRB.CONTINUOUS, name='c', lb=-GRB.INFINITY)",
                          // The set's literal once, before its first use.
                          "Arcs = [(1, 2), (2, 3)]",
                          "d = model.addVars(itertools.product(Arcs, range(0, R + 1)), vtype=GRB.BINARY, name='d')",
                          "e = model.addVars(itertools.product(Arcs, Arcs), vtype=GRB.BINARY, name='e')",
                          "f = model.addVars(itertools.product(Empty, range(lo, (n - 1) + 1)), vtype=GRB.INTEGER, "
                          "name='f', lb=-GRB.INFINITY)"));

  const char* bad = R"([{"type": "dvar_indexed", "name": "g", "var_type": "float", "dimensions": [
       {"type": "named_set_dimension", "name": "S"}, {"type": "weird_dimension"}]}])";
  const Value decls_bad = J(bad);
  // S comes from the data, so its line is written before the bad second dimension is reached.
  GurobiCodeGenerator gen(Value::map({{"declarations", decls_bad}}), Value::map({{"S", Value::list({1, 2})}}));
  // The error is caught inside the capture so the lines written up to the failure can be
  // inspected.
  auto lines = lines_written(gen, [&] {
    EXPECT_EQ(error_of<mavrek::ValueError>([&] { gen._generate_declarations(decls_bad); }).first,
              "Unsupported dimension type in declaration for g: weird_dimension");
  });
  // Only the title and the S line are there: neither g's line nor the closing frame is written
  // once the dimension fails.
  EXPECT_THAT(lines, ElementsAre("# Decision Variables and Parameters", "S = [1, 2]"));
  // A failing declaration leaves no entry in the variable map.
  EXPECT_FALSE(gen.gurobi_var_map.count("g"));
  // An empty dimension list is an error of its own, naming the variable.
  EXPECT_EQ(
      declaration_error(R"([{"type": "dvar_indexed", "name": "h", "var_type": "float", "dimensions": []}])").first,
      "Indexed decision variable 'h' has no dimensions.");
}

TEST(Declarations, RangesSetsAndTypedSets) {
  const Value data =
      Value::map({{"T", Value::list({"x"})}, {"U", Value::list({"u1", "u2"})}, {"P", Value::list({1, 2})}, {"n", 4}});
  // R's end is a name and stays one ("R = n") although n is 4 in the data; H's end 6 / 2 is folded
  // to 3. T keeps its inline value over the data's ["x"], but U's empty inline value gives way to
  // the data's list. V, external and absent from the data, becomes an empty list; P takes its data
  // value.
  EXPECT_THAT(declare(R"([
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 5}, "end": {"type": "name", "value": "n"}},
    {"type": "range_declaration_inline", "name": "H", "start": {"type": "number", "value": 1},
     "end": {"type": "binop", "op": "/", "left": {"type": "number", "value": 6}, "right": {"type": "number", "value": 2}}},
    {"type": "typed_set", "name": "T", "value": ["a", 2.5]},
    {"type": "typed_set", "name": "U", "value": []},
    {"type": "typed_set_external", "name": "V"},
    {"type": "set_declaration", "name": "P"}])",
                      data),
              ElementsAre("R = n", "H = 3", "T = ['a', 2.5]", "U = ['u1', 'u2']", "V = []", "P = [1, 2]"));

  // The declaration's lineno, here 7, is carried on the error.
  EXPECT_EQ(declaration_error(R"([{"type": "set_declaration", "name": "Q", "lineno": 7}])"),
            std::make_pair(std::string("Set 'Q' declared in .mod but not found in .dat file."),
                           std::optional<std::int64_t>(7)));
  // An external range fails even when the data supplies it.
  const auto external = declaration_error(R"([{"type": "range_declaration_external", "name": "R", "lineno": 3}])",
                                          Value::map({{"R", 5}}));
  EXPECT_EQ(external.first,
            "Range 'R' declared as external. Ranges must be defined in the model with explicit bounds (e.g., range "
            "Items = 1..N;)");
  // Unlike the set error, this one carries no line, although the declaration has lineno 3.
  EXPECT_EQ(external.second, std::nullopt);
}

TEST(Declarations, Parameters) {
  const double inf = std::numeric_limits<double>::infinity();
  // e mixes a float, a null and minus infinity; "none" is present with a null value; "big" is
  // infinity.
  const Value data =
      Value::map({{"p", 99}, {"e", Value::list({1.5, Value(), Value(-inf)})}, {"none", Value()}, {"big", inf}});
  // The inline string with an apostrophe is double-quoted. k is over the undeclared set Nothing,
  // so it is written as a plain list, not a map. "none" is found in the data with a null value and
  // written as None instead of raising. The explicit external p takes the data's 99, writing p a
  // second time. Infinities become float('inf') and float('-inf').
  EXPECT_THAT(declare(R"([
    {"type": "parameter_inline", "name": "p", "value": "it's"},
    {"type": "parameter_inline_indexed", "name": "m", "value": [[1, 2], [3, 4]],
     "dimensions": [{"type": "range_index"}, {"type": "range_index"}]},
    {"type": "parameter_inline_indexed", "name": "k", "value": [5, 6], "dimensions": [{"type": "named_set_dimension", "name": "Nothing"}]},
    {"type": "parameter_external", "name": "e"},
    {"type": "parameter_external_indexed", "name": "none"},
    {"type": "parameter_external_explicit", "name": "p"},
    {"type": "parameter_external", "name": "big"}])",
                      data),
              ElementsAre("p = \"it's\"", "m = [[1, 2], [3, 4]]", "k = [5, 6]", "e = [1.5, None, float('-inf')]",
                          "none = None", "p = 99", "big = float('inf')"));

  using Err = std::pair<std::string, std::optional<std::int64_t>>;
  // A plain external parameter missing from the data gets the hint to add "= ...;", together with
  // its lineno 4.
  EXPECT_EQ(declaration_error(R"([{"type": "parameter_external", "name": "q", "lineno": 4}])"),
            Err("Parameter 'q' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it "
                "as external if intended.",
                4));
  // The explicit "= ..." form missing from the data gets a shorter message; with no lineno in the
  // node the line is empty.
  EXPECT_EQ(declaration_error(R"([{"type": "parameter_external_explicit_indexed", "name": "q"}])"),
            Err("Parameter 'q' declared with '= ...' in .mod but not found in .dat file.", std::nullopt));
}

// Whether the data section (which shapes 'a' by the range) or the
// declarations meet the missing bound first, the error names the parameter,
// its line and the range it bounds.
TEST(Declarations, AMissingRangeBoundNamesTheParameterAndTheRange) {
  // Message shared by the explicit cases; the bound cases append which range the parameter bounds.
  const std::string explicit_missing = "Parameter 's' declared with '= ...' in .mod but not found in .dat file.";
  // Each case pairs a .mod and a .dat text with the exact message and line expected; the third
  // declares "int s;" without "= ...", so the plain missing-parameter message gets the suffix,
  // here for a negated lower bound.
  struct Case {
    std::string mod, dat, message;
    // Expected line of the declaration of s in the .mod text, counted from 1; it is 2 in the first
    // case because "int n" comes first.
    std::int64_t line;
  } cases[] = {
      {"int n = 2;\nint s = ...;\nrange R = 1..s;\nint a[R] = ...;\ndvar float+ x[R];\nminimize sum(i in R) x[i];\n",
       "a = [1, 2, 3];", explicit_missing + " It is a bound of range 'R'.", 2},
      {"int s = ...;\nrange R = 1..s;\ndvar float+ x[R];\nminimize sum(i in R) x[i];\n", "",
       explicit_missing + " It is a bound of range 'R'.", 1},
      {"int s;\nrange R = -s..5;\ndvar float+ x[R];\nminimize sum(i in R) x[i];\n", "",
       "Parameter 's' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as external "
       "if intended. It is a bound of range 'R'.",
       1},
      {"int s = ...;\nint a[1..s+1] = ...;\ndvar float+ x;\nminimize x;\n", "a = [1, 2, 3];",
       explicit_missing + " It is a bound of the index range of 'a'.", 1},
      // Not a bound: the message stays as it was.
      {"int s = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= s; }\n", "", explicit_missing, 1},
  };
  // Each model runs the whole pipeline, so the error must come out as a SemanticError whichever
  // stage meets the missing bound.
  for (const auto& c : cases) {
    const auto error = error_of<mavrek::SemanticError>([&] { testing::solve_opl(c.mod, c.dat); });
    // Message and line are both checked, with the model printed on failure.
    EXPECT_EQ(error.first, c.message) << c.mod;
    EXPECT_EQ(error.second, c.line) << c.mod;
  }
}

TEST(Declarations, InlineParameterOverOneNamedSetIsWrittenAsAMap) {
  // S lists "a" twice and A holds two tuples; these declarations are shared by the valid model and
  // the error models below.
  const char* sets = R"(
    {"type": "typed_set", "name": "S", "value": ["a", "b", "a"]},
    {"type": "set_of_tuples", "name": "A", "tuple_type": "Arc", "value": [[1, 2], [2, 3]]})";
  // w has three values for S's three listed elements: the length check counts the duplicate "a",
  // though the map ends with two keys. c pairs 7 and 8 with A's tuples in order.
  const std::string ok = std::string("[") + sets + R"(,
    {"type": "parameter_inline_indexed", "name": "w", "value": [1, 2, 3], "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
    {"type": "parameter_inline_indexed", "name": "c", "value": [7, 8], "dimensions": [{"type": "named_set_dimension", "name": "A"}]}])";
  const Value decls = J(ok);
  GurobiCodeGenerator gen(Value::map({{"declarations", decls}}));
  // A repeated element keeps its first place and takes the later value.
  EXPECT_THAT(declare(gen, decls),
              ElementsAre("S = ['a', 'b', 'a']", "w = {'a': 3, 'b': 2}", "c = {(1, 2): 7, (2, 3): 8}"));
  // Later subscripts know these are maps.
  EXPECT_TRUE(gen.dict_params.count("w") && gen.dict_params.count("c"));

  using Err = std::pair<std::string, std::optional<std::int64_t>>;
  // One value against A's two tuples fails the length check.
  EXPECT_EQ(declaration_error(std::string("[") + sets + R"(,
    {"type": "parameter_inline_indexed", "name": "w", "value": [1], "dimensions": [{"type": "named_set_dimension", "name": "A"}]}])"),
            Err("Parameter 'w' length 1 does not match index set 'A' length 2.", std::nullopt));
  // A missing value counts as length 0, not as an error of its own.
  EXPECT_EQ(declaration_error(std::string("[") + sets + R"(,
    {"type": "parameter_inline_indexed", "name": "w", "dimensions": [{"type": "named_set_dimension", "name": "A"}]}])"),
            Err("Parameter 'w' length 0 does not match index set 'A' length 2.", std::nullopt));
}

// ---------------------------------------------------------------------------
// Models on the HiGHS runtime: the declared variables' names, types, bounds.
// ---------------------------------------------------------------------------
// The variables of the model, as "name:type:lb:ub", after a check that it
// solves (its objective is 0).
std::vector<std::string> declared_variables(const Value& ast, const Value& data = Value()) {
  // report_variables asks the run for each variable's name, type and bounds next to the solve
  // results.
  const testing::SolvedModel s = testing::solve_ast(ast, data, /*report_variables=*/true);
  // A zero objective must solve to 0, which shows the script ran to optimality before its
  // variables are read.
  EXPECT_TRUE(testing::solves_to(s, 0.0));
  return s.variables;
}

// A constant objective makes any feasible point optimal, so these models test only that the
// declarations build.
const char* kZeroObjective = R"({"type": "minimize", "expression": {"type": "number", "value": 0}})";

TEST(DeclarationScripts, ScalarVariablesOfEveryType) {
  // "class" is a Python keyword; the model still runs, and the variable is reported under its OPL
  // name.
  const auto vars = declared_variables(model_ast(R"([
    {"type": "dvar", "name": "b", "var_type": "boolean"},
    {"type": "dvar", "name": "i", "var_type": "int"},
    {"type": "dvar", "name": "ip", "var_type": "int+"},
    {"type": "dvar", "name": "f", "var_type": "float"},
    {"type": "dvar", "name": "fp", "var_type": "float+"},
    {"type": "dvar", "name": "class", "var_type": "float+"}])",
                                                 kZeroObjective));
  // GRB.INFINITY is 1e100; a binary's bounds are implied by its type.
  EXPECT_THAT(vars, ElementsAre("b:B:0:1e+100", "i:I:-1e+100:1e+100", "ip:I:0:1e+100", "f:C:-1e+100:1e+100",
                                "fp:C:0:1e+100", "class:C:0:1e+100"));
}

TEST(DeclarationScripts, IndexedVariablesOverRangesAndSets) {
  // R is 0..2 inclusive, so x gets three entries.
  const auto vars = declared_variables(model_ast(R"([
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 0}, "end": {"type": "number", "value": 2}},
    {"type": "typed_set", "name": "S", "value": ["a", "b"]},
    {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc", "value": [[1, 2], [2, 3]]},
    {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": [{"type": "named_range_dimension", "name": "R"}]},
    {"type": "dvar_indexed", "name": "y", "var_type": "int", "dimensions": [{"type": "range_index",
       "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 2}}]},
    {"type": "dvar_indexed", "name": "z", "var_type": "boolean", "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
    {"type": "dvar_indexed", "name": "u", "var_type": "float+", "dimensions": [
       {"type": "named_set_dimension", "name": "Arcs"}, {"type": "named_set_dimension", "name": "S"}]}])",
                                                 kZeroObjective));
  // Variables come in declaration order and, inside each, in index order. u runs over the product
  // of Arcs and S, so each name joins the tuple's Python text, such as "(1, 2)", with the string:
  // 2 × 2 = 4 entries.
  EXPECT_THAT(vars,
              ElementsAreArray({"x[0]:C:0:1e+100", "x[1]:C:0:1e+100", "x[2]:C:0:1e+100", "y[1]:I:-1e+100:1e+100",
                                "y[2]:I:-1e+100:1e+100", "z[a]:B:0:1e+100", "z[b]:B:0:1e+100", "u[(1, 2),a]:C:0:1e+100",
                                "u[(1, 2),b]:C:0:1e+100", "u[(2, 3),a]:C:0:1e+100", "u[(2, 3),b]:C:0:1e+100"}));
}

TEST(DeclarationScripts, VariableOverOneSetOfTuplesWithTheDataSection) {
  // Arcs is external, so its tuples come from the data map as tuple values.
  const auto vars =
      declared_variables(model_ast(R"([
    {"type": "tuple_type", "name": "Arc", "fields": [{"name": "i"}, {"name": "j"}]},
    {"type": "set_of_tuples_external", "name": "Arcs", "tuple_type": "Arc"},
    {"type": "dvar_indexed", "name": "w", "var_type": "boolean", "dimensions": [{"type": "named_set_dimension", "name": "Arcs"}]}])",
                                   kZeroObjective),
                         Value::map({{"Arcs", Value::list({Value::tuple({1, 2}), Value::tuple({2, 3})})}}));
  // Over one set of tuples the tuple itself is the key, so the name lists its fields "1,2" without
  // the parentheses that u's product names carry.
  EXPECT_THAT(vars, ElementsAre("w[1,2]:B:0:1e+100", "w[2,3]:B:0:1e+100"));
}

}  // namespace
}  // namespace milp_emitter
