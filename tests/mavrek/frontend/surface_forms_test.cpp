// Spellings that public models use for what the canonical forms already
// say: each gives the canonical form's tree, node for node (lines aside).
// Parts that do not change the problem are skipped with a warning; the
// rest of what these spellings can hold is refused by name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavrek/frontend/opl_frontend.h"
#include "syntax_error_check.h"

namespace {

using mavrek::ModelWarning;
using mavrek::OPLParser;
using mavrek::Value;

// Declarations both spellings of a case start with (5 lines).
const std::string kPre =
    "{string} I = ...;\n"
    "{string} J = ...;\n"
    "int n = ...;\n"
    "float cap[I] = ...;\n"
    "dvar float x[I];\n";
constexpr int kPreLines = 5;

// The tree without its "lineno" entries.
Value without_lines(const Value& v) {
  if (v.is_list()) {
    Value out = Value::list();
    for (const Value& item : v.items()) out.append(without_lines(item));
    return out;
  }
  if (!v.is_map()) return v;
  Value out = Value::map();
  for (const auto& [key, child] : v.entries()) {
    if (!(key.is_str() && key.as_str() == "lineno")) out.set_item(key, without_lines(child));
  }
  return out;
}

std::string shape(const std::string& model, std::vector<ModelWarning>* warnings = nullptr) {
  std::vector<ModelWarning> ignored;
  return without_lines(OPLParser().parse(kPre + model, warnings ? *warnings : ignored)).repr();
}

struct FormCase {
  std::string form;
  std::string canonical;
};

TEST(SurfaceForms, GiveTheCanonicalTree) {
  const FormCase cases[] = {
      // Comma dimensions and subscripts.
      {"float c[I, J] = ...;\nminimize sum(i in I, j in J) c[i, j] * x[i];",
       "float c[I][J] = ...;\nminimize sum(i in I, j in J) c[i][j] * x[i];"},
      {"dvar boolean y[1..n, I];\nminimize sum(k in 1..n, i in I) y[k,i];",
       "dvar boolean y[1..n][I];\nminimize sum(k in 1..n, i in I) y[k][i];"},
      // Named index dimensions.
      {"int d[h in I] = ...;\ndvar boolean w[a in I, b in J];\nminimize sum(i in I, j in J) d[i] * w[i][j];",
       "int d[I] = ...;\ndvar boolean w[I][J];\nminimize sum(i in I, j in J) d[i] * w[i][j];"},
      // Domains: bound constraints after the model's own, under a forall
      // over the dimensions; unnamed dimensions get i, j, ...
      {"dvar int z[I][J] in 0..1;\nminimize 0;\nsubject to { z[\"a\"][\"b\"] <= 1; }",
       "dvar int z[I][J];\nminimize 0;\n"
       "subject to { z[\"a\"][\"b\"] <= 1; forall(i in I, j in J) { z[i][j] >= 0; z[i][j] <= 1; } }"},
      {"dvar float x1 in 0..40;\ndvar int+ y[I] in (0..n + 1);\nminimize x1;",
       "dvar float x1;\ndvar int+ y[I];\nminimize x1;\n"
       "subject to { x1 >= 0; x1 <= 40; forall(i in I) { y[i] >= 0; y[i] <= n + 1; } }"},
      // A named index is the iterator; infinity leaves a side open; a
      // declared range gives its bounds; a declared name is never reused.
      {"range R = 1..3;\nint i = 2;\ndvar float w[k in I] in -cap[k]..infinity;\ndvar int v[I] in R;\n"
       "dvar float u in -infinity..i;\ndvar int+ t in 1..maxint;\nminimize 0;",
       "range R = 1..3;\nint i = 2;\ndvar float w[I];\ndvar int v[I];\ndvar float u;\ndvar int+ t;\nminimize 0;\n"
       "subject to { forall(k in I) { w[k] >= -cap[k]; } forall(j in I) { v[j] >= 1; v[j] <= 3; } u <= i; t >= 1; }"},
      // Forall bodies in parentheses; a label between header and body.
      {"dvar boolean b[I];\nminimize 0;\nsubject to {\n forall(i in I) (x[i] <= 3);\n"
       " forall(i in I) (b[i] == 1 => x[i] >= 1);\n forall(i in I) (forall(j in J) (x[i] <= cap[i]));\n"
       " forall(i in I) ct: { x[i] >= 0; };\n}",
       "dvar boolean b[I];\nminimize 0;\nsubject to {\n forall(i in I) x[i] <= 3;\n"
       " forall(i in I) b[i] == 1 => x[i] >= 1;\n forall(i in I) forall(j in J) x[i] <= cap[i];\n"
       " ct: forall(i in I) { x[i] >= 0; }\n}"},
      // A filter after each iterator: one filter, joined with &&.
      {"dvar float y[I][I];\nminimize sum(p in I: p != \"a\", q in I: q != p || q == \"b\") y[p][q];\n"
       "subject to { forall(p in I: p != \"a\", q in I: q != p) y[p][q] <= 1; }",
       "dvar float y[I][I];\nminimize sum(p in I, q in I: p != \"a\" && (q != p || q == \"b\")) y[p][q];\n"
       "subject to { forall(p in I, q in I: p != \"a\" && q != p) y[p][q] <= 1; }"},
      // ';' after closing braces.
      {"minimize 0;\nsubject to { forall(i in I) { x[i] <= 1; }; };",
       "minimize 0;\nsubject to { forall(i in I) { x[i] <= 1; } }"},
      // Constraint names declared the old way.
      {"constraint c1;\nconstraint c2;\nconstraint c3[I];\nminimize 0;\nsubject to {\n"
       " c1 = forall(i in I) x[i] <= 3;\n c2 = sum(i in I) x[i] <= n;\n forall(i in I) c3[i] = x[i] >= 0;\n}",
       "minimize 0;\nsubject to {\n c1: forall(i in I) x[i] <= 3;\n c2: sum(i in I) x[i] <= n;\n"
       " forall(i in I) c3: x[i] >= 0;\n}"},
      // Post-processing and a main block that solves once: skipped.
      {"minimize sum(i in I) x[i];\nsubject to { forall(i in I) x[i] >= 1; }\n"
       "execute DISPLAY { for (var i in I) writeln('x[', i, '] = ', x[i]); }\n"
       "{string} chosen = {i | i in I: x[i] >= 1};\nfloat total = sum(i in chosen) x[i];\n"
       "main {\n  thisOplModel.generate();\n  if (cplex.solve()) {\n    var obj = cplex.getObjValue();\n"
       "    for (var i in thisOplModel.I) writeln(i, \": \", thisOplModel.x[i]);\n"
       "    writeln(\"objective \" + obj);\n  } else writeln(\"no solution\");\n"
       "  var out = new IloOplOutputFile(\"result.txt\");\n  out.writeln(cplex.getObjValue());\n  out.close();\n}",
       "minimize sum(i in I) x[i];\nsubject to { forall(i in I) x[i] >= 1; }"},
      // A comment in another encoding (Latin-1, GBK).
      {"// co\xFBt\nminimize 0; /* \xC4\xE3\xBA\xC3 */", "minimize 0;"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(shape(c.form), shape(c.canonical)) << c.form;
  }
}

TEST(SurfaceForms, SkippedPartsAreWarnedOnceEach) {
  std::vector<ModelWarning> warnings;
  shape(
      "minimize sum(i in I) x[i];\n"
      "subject to { }\n"
      "execute { writeln(x); }\n"
      "{string} S = {i | i in I: x[i] >= 1};\n"
      "int k = card(S);\n"
      "main { thisOplModel.generate(); cplex.solve(); writeln(cplex.getObjValue()); }\n",
      &warnings);
  ASSERT_EQ(warnings.size(), 4u);
  const std::int64_t L = kPreLines;
  const ModelWarning expected[] = {
      {"The 'execute' block on line " + std::to_string(L + 3) +
           " runs after the solve and does not change the model; it is skipped.",
       L + 3},
      {"'S' (line " + std::to_string(L + 4) +
           ") reads 'x', so it is computed after the solve and does not change the model; it is skipped.",
       L + 4},
      {"'k' (line " + std::to_string(L + 5) +
           ") reads 'S', so it is computed after the solve and does not change the model; it is skipped.",
       L + 5},
      {"The 'main' block on line " + std::to_string(L + 6) +
           " only generates the model, solves it once and prints; it is skipped.",
       L + 6},
  };
  for (std::size_t k = 0; k < warnings.size(); ++k) {
    EXPECT_EQ(warnings[k].message, expected[k].message);
    EXPECT_EQ(warnings[k].lineno, expected[k].lineno);
  }
}

struct ErrCase {
  std::string model;  // after kPre
  std::int64_t line;  // counted from the first line after kPre
  std::string message_part;
};

// Line `n` after kPre, as messages write it.
std::string line_after_pre(int n) { return "(line " + std::to_string(kPreLines + n) + ")"; }

TEST(SurfaceForms, Refusals) {
  const std::string main_start = "minimize 0;\nmain {\n  thisOplModel.generate();\n";
  const ErrCase cases[] = {
      {"dvar float y;\ndvar float z in 0..y + 1;", 2,
       "The domain of 'z' must be constant, but its bound reads the decision variable 'y'."},
      {"range R = ...;\ndvar int z[I] in R;", 2, "the range 'R', whose bounds come from the data"},
      {"dvar int z in 0..;", 1, "Expected an expression"},
      // Execute blocks before the constraints can change the data.
      {"execute { n = 2; }\nminimize 0;", 1, "'execute' blocks are not supported before the constraints"},
      {"minimize 0;\nexecute INIT { cplex.tilim = 10; }\nsubject to { }", 2, "'execute' blocks are not supported"},
      // Main blocks that do more than generate, solve once and print.
      {main_start + "  cplex.solve();\n  cplex.solve();\n}", 2,
       "this one calls cplex.solve() a second time " + line_after_pre(5)},
      {main_start + "  cplex.tilim = 60;\n  cplex.solve();\n}", 2,
       "this one assigns to 'cplex.tilim' " + line_after_pre(4)},
      {main_start + "  thisOplModel.n[1] = 3;\n  cplex.solve();\n}", 2, "assigns to 'thisOplModel.n[1]'"},
      {main_start + "  var m = new IloOplModel(def, cplex);\n}", 2, "creates a new object ('new IloOplModel')"},
      {main_start + "  while (cplex.solve()) { }\n}", 2, "has a 'while' loop " + line_after_pre(4)},
      {main_start + "  for (var k = 0; k < 3; k++) cplex.solve();\n}", 2, "calls cplex.solve() inside a loop"},
      {main_start + "  thisOplModel.addDataSource(data);\n  cplex.solve();\n}", 2,
       "calls thisOplModel.addDataSource() " + line_after_pre(4)},
      {"minimize 0;\nmain { cplex.solve(); }", 2, "does not call generate()"},
      {main_start + "}", 2, "does not call solve()"},
      // What stays outside the translated subset is named.
      {"dvar float y;\nminimize piecewise{1 -> 2; 3}(0, 0) y;", 2,
       "Piecewise-linear functions ('piecewise') are not supported"},
      {"minimize 0;\nsubject to { forall(ordered i, j in I) x[i] <= x[j]; }", 2,
       "'ordered' iterators are not supported"},
      {"minimize sum(i in I) x[i] | 1;", 1, "Unexpected '|'. Hint: write '||'"},
      // Constraint names declared the old way.
      {"constraint c[I];\nminimize 0;\nsubject to {\n forall(i in I, j in J) c[j] = x[i] <= 1;\n}", 4,
       "must be the iterators of the foralls around it"},
      {"constraint c;\nminimize 0;\nsubject to { c x >= 0; }", 3, "Expected '=' after the constraint name 'c'"},
      {"constraint c;\nminimize c;", 2, "'c' names a constraint and is not a value."},
      {"constraint;", 1, "Expected a name after 'constraint'"},
      // Only declarations after the constraints that read decision
      // variables are skipped.
      {"minimize 0;\nsubject to { }\nint m = n + 1;", 3, "must be written out as a literal"},
      {"{string} S = {i | i in I: x[i] >= 1};\nminimize 0;", 1, "must be written out as a literal"},
  };
  for (const ErrCase& c : cases) {
    expect_syntax_error<mavrek::OPLParserError>(kPre + c.model, c.line + kPreLines, c.message_part);
  }
}

// Bytes that are not UTF-8 are read only inside comments: elsewhere the
// error names the line.
TEST(SurfaceForms, LegacyBytesOutsideCommentsNameTheLine) {
  const struct {
    std::string text;
    std::int64_t line;
  } cases[] = {
      {"int n = 1;\nstring s = \"co\xFBt\";\nminimize 0;", 2},
      {"int n = 1; // ok \xFB\nint m\xC4\xE3 = 2;", 2},
      {"dvar float x;\nminimize x;\nsubject to { }\nexecute { writeln(\"\xC4\xE3\"); }", 4},
  };
  for (const auto& c : cases) {
    expect_syntax_error<mavrek::OPLLexerError>(
        c.text, c.line, "Line " + std::to_string(c.line) + " holds a byte that is not valid UTF-8");
  }
}

}  // namespace
