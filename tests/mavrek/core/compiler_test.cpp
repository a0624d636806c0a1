// compile_model and the script bound to the HiGHS runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "mavrek/core/opl_compiler.h"
#include "mavrek/runtime/interpreter_probe.h"
#include "mavrek/runtime/process.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// The generator's fixed closing lines around a hand-written model whose
// names collide with what a runtime might define as globals.
const char* kGurobiScript =
    "import gurobipy as gp\n"
    "from gurobipy import GRB\n"
    "import itertools  # needed for multi-index forall\n"
    "import math  # for math.sqrt and friends\n"
    "\n"
    "np = [3, 2]\n"
    "milp = 4\n"
    "Model = 'not a class'\n"
    "model = gp.Model('OPLModel')\n"
    "\n"
    "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)\n"
    "model.update()\n"
    "model.setObjective(np[0] * x, GRB.MAXIMIZE)\n"
    "model.addConstr(x <= milp, name='c0')\n"
    "model.optimize()\n"
    "results = {}\n"
    "if model.status == GRB.OPTIMAL:\n"
    "    print('Optimal solution found:')\n"
    "    for v in model.getVars():\n"
    "        print(f'{v.VarName}: {v.X}')\n"
    "    print(f'Objective value: {model.ObjVal}')\n"
    "    results['objective_value'] = model.ObjVal\n"
    "    results['status'] = 'OPTIMAL'\n"
    "results_container['gurobi_output'] = results";

// Trailing newlines and carriage returns are trimmed first, so a final line break is not taken as
// an empty last line; then everything from the last '\n' on is cut. For example, "a\nb\n" gives
// "a", and a single line gives "".
std::string drop_last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto cut = text.rfind('\n');
  return cut == std::string::npos ? "" : text.substr(0, cut);
}

TEST(HighsScript, BindsTheRuntimeAsOneModuleInPlaceOfTheImports) {
  std::string script = mavrek::bind_script_to_highs_runtime(kGurobiScript);
  EXPECT_THAT(script, Not(HasSubstr("import gurobipy")));
  EXPECT_THAT(script, Not(HasSubstr("from gurobipy")));
  // The imports become aliases: gp names the runtime module and GRB is read from it, so the
  // script's gp. and GRB. calls reach the runtime unchanged.
  EXPECT_THAT(script, HasSubstr("gp = _ostrel_highs_runtime\nGRB = gp.GRB\n"));
  EXPECT_THAT(script, HasSubstr("import itertools  # needed for multi-index forall\n"));
  // The last line, which fills results_container, stays last and has no trailing newline.
  EXPECT_THAT(script, EndsWith("\nresults_container['gurobi_output'] = results"));
}

// Export drops the last line; what is left must run with nothing but an
// interpreter that has SciPy, from a folder with no path to our sources.
void expect_exported_script_prints(const std::string& scipy_script, const std::string& summary) {
  // Without its last line, which writes results_container, the script only prints its summary; in
  // kGurobiScript nothing else uses that name.
  std::string exported = drop_last_line(scipy_script);
  // The process id in the name keeps parallel test processes apart.
  fs::path dir = fs::current_path() / ("export_check_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "model_scipy.py";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // interpreter starts.
  std::ofstream(file) << exported;
  mavrek::runtime::ProcessOptions options;
  options.env["PYTHONPATH"] = std::nullopt;
  // -B stops Python from writing bytecode files into the folder.
  auto run = mavrek::runtime::run_process({mavrek::runtime::find_interpreter("scipy"), "-B", file.string()}, options);
  // The folder is removed before the checks, so it goes whether they pass or not.
  fs::remove_all(dir);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, summary);
}

// With np[0] = 3 and x <= milp = 4, maximising 3x gives x = 4 and objective 12, even though np,
// milp and Model shadow names a runtime might define.
TEST(HighsScript, ExportedScriptRunsOnItsOwnAndPrintsTheSummary) {
  expect_exported_script_prints(mavrek::bind_script_to_highs_runtime(kGurobiScript),
                                "Optimal solution found:\nx: 4.0\nObjective value: 12.0\n");
}

// ---- compile_model on OPL text (front end + generator) ---------------------

const char* kModel =
    "int n = ...;\n"
    "range I = 1..n;\n"
    "float w[I] = ...;\n"
    "dvar float+ x[I];\n"
    "maximize sum(i in I) w[i] * x[i];\n"
    "subject to {\n"
    "  forall(i in I) cap: x[i] <= 2;\n"
    "}\n";
const char* kData = "n = 3;\nw = [1.0, 2.0, 3.0];\n";

TEST(CompileModel, ReturnsTheTreeTheScriptAndTheData) {
  // The gurobi target returns the tree, the script and the parsed data; n and w print as Python
  // values.
  auto [ast, code, data] = mavrek::OPLCompiler().compile_model(kModel, std::string(kData), "gurobi");
  EXPECT_EQ(ast["type"].as_str(), "model");
  EXPECT_THAT(code, StartsWith("import gurobipy as gp\nfrom gurobipy import GRB\n"));
  EXPECT_THAT(code, EndsWith("results_container['gurobi_output'] = results"));
  EXPECT_EQ(data["n"].repr(), "3");
  EXPECT_EQ(data["w"].repr(), "[1.0, 2.0, 3.0]");

  auto scipy = mavrek::OPLCompiler().compile_model(kModel, std::string(kData), "scipy");
  // The scipy script is exactly the gurobi script bound to the HiGHS runtime.
  EXPECT_EQ(scipy.generated_code, mavrek::bind_script_to_highs_runtime(code));
}

// Each x[i] is capped at 2, so the optimum is 1*2 + 2*2 + 3*2 = 12.
TEST(CompileModel, ExportedScipyScriptOfAnOplModelPrintsItsSummary) {
  auto compiled = mavrek::OPLCompiler().compile_model(kModel, std::string(kData), "scipy");
  expect_exported_script_prints(compiled.generated_code,
                                "Optimal solution found:\nx[1]: 2.0\nx[2]: 2.0\nx[3]: 2.0\n"
                                "Objective value: 12.0\n");
}

TEST(CompileModel, WithoutDataGivesAnEmptyDataMap) {
  auto compiled = mavrek::OPLCompiler().compile_model("dvar float+ x;\nminimize x;\nsubject to {\n  x >= 1;\n}\n",
                                                      std::nullopt, "scipy");
  // Without data, data_dict is an empty map, not None.
  EXPECT_TRUE(compiled.data_dict.is_map());
  EXPECT_EQ(compiled.data_dict.size(), 0u);
}

// What the front end skipped comes beside the three values, which stay
// those of the model without it.
TEST(CompileModel, SkippedPostProcessingComesAsWarnings) {
  const std::string model = std::string(kModel) + "execute { writeln(x); }\nfloat total = sum(i in I) x[i];\n";
  std::vector<mavrek::ModelWarning> warnings;
  auto compiled = mavrek::OPLCompiler().compile_model(model, std::string(kData), "scipy", warnings);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].lineno, 9);
  EXPECT_THAT(warnings[0].message, HasSubstr("'execute' block on line 9"));
  EXPECT_EQ(warnings[1].lineno, 10);
  EXPECT_THAT(warnings[1].message, StartsWith("'total' (line 10) reads 'x'"));
  // The skipped lines leave the script identical to that of kModel alone.
  EXPECT_EQ(compiled.generated_code,
            mavrek::OPLCompiler().compile_model(kModel, std::string(kData), "scipy").generated_code);
}

// Each failure must keep its kind: a missing ';', an unsupported abs (also a SyntaxError), data
// without w (SemanticError) and an unknown solver name (ValueError).
TEST(CompileModel, ErrorsKeepTheirKind) {
  struct Row {
    const char* name;
    const char* model;
    std::optional<std::string> data;
    const char* solver;
    const char* kind;
    const char* says;
  } rows[] = {
      {"syntax", "dvar float+ x\nminimize x;\n", std::nullopt, "scipy", "SyntaxError", "';'"},
      {"unsupported construct", "dvar float+ x;\nminimize abs(x);\nsubject to {\n  x >= 1;\n}\n", std::nullopt, "scipy",
       "SyntaxError", "'abs' is not supported"},
      {"missing data item", kModel, std::string("n = 3;\n"), "scipy", "SemanticError", "w"},
      {"unknown solver", kModel, std::string(kData), "nosuchsolver", "ValueError", "nosuchsolver"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      mavrek::OPLCompiler().compile_model(row.model, row.data, row.solver);
      ADD_FAILURE() << "expected " << row.kind;
    } catch (const mavrek::Exception& e) {
      // kind() is a C string, so STREQ compares text rather than pointers.
      EXPECT_STREQ(e.kind(), row.kind) << e.display();
      EXPECT_THAT(e.message(), HasSubstr(row.says));
    }
  }
}

}  // namespace
