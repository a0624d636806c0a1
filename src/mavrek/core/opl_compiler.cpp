/*
 * Compiles OPL model text, plus optional data text, into a Python solver script. Both
 * compile_model overloads and compile_to_solve go through compile(), which checks the solver name,
 * parses the model (collecting front-end warnings), parses the data unless it is absent or blank,
 * and runs the gurobipy code generator. For "scipy", bind_script_to_highs_runtime then rewrites
 * the script to use the embedded HiGHS runtime. missing_data_items lists external declarations the
 * data lacks, and refuse_missing_data turns that list into a SemanticError.
 */
#include "mavrek/core/opl_compiler.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <vector>

#include "milp_emitter/gurobi_code_generator.h"
#include "mavrek/frontend/node_kinds.h"
#include "mavrek/frontend/opl_frontend.h"
#include "mavrek/runtime/runtime_source.h"

namespace mavrek {
namespace {

// Matched against whole script lines by exact equality, so an import line with extra spaces or a
// trailing carriage return is kept rather than dropped.
constexpr std::string_view kImportGp = "import gurobipy as gp";
constexpr std::string_view kImportGrb = "from gurobipy import GRB";

// Called before any parsing, so an unknown solver name fails even when the model text would not
// parse.
void check_solver(std::string_view solver) {
  if (solver != "gurobi" && solver != "scipy") {
    throw ValueError("Unknown solver '" + std::string(solver) + "'; expected 'gurobi' or 'scipy'.");
  }
}

// True for an empty string as well, so "" and "  \n" both mean no data and give an empty data map.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

std::string bind_script_to_highs_runtime(std::string_view gurobi_script) {
  std::string out;
  out.reserve(gurobi_script.size() + mavrek::runtime::highs_runtime_source().size() + 512);
  out += "# Solves the model with SciPy's HiGHS (scipy.optimize.milp); needs only Python 3 and SciPy.\n";
  out += "# The HiGHS runtime below offers the gurobipy names the script uses, as the module `gp`.\n";
  out += "import types as _ostrel_types\n";
  out += "_ostrel_highs_runtime = _ostrel_types.ModuleType('gurobipy')\n";
  out += "exec(compile(r'''";
  out += mavrek::runtime::highs_runtime_source();
  out += "''', 'highs_runtime.py', 'exec'), _ostrel_highs_runtime.__dict__)\n";
  out += "gp = _ostrel_highs_runtime\n";
  out += "GRB = gp.GRB\n";
  // After this only `gp` and `GRB` stay in the script's namespace from the header.
  out += "del _ostrel_types, _ostrel_highs_runtime\n";
  // The script's own lines, without its two gurobipy imports.
  size_t start = 0;
  bool first = true;
  // The `<=` bound lets a trailing newline produce a final empty line: "a\nb\n" yields "a", "b",
  // "" and rebuilds as "a\nb\n", so the text still ends as the script did.
  while (start <= gurobi_script.size()) {
    size_t end = gurobi_script.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = gurobi_script.substr(start, last ? std::string_view::npos : end - start);
    if (line != kImportGp && line != kImportGrb) {
      // The header already ends in a newline, so no separator goes before the first kept line,
      // whichever line that turns out to be.
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (last) break;
    start = end + 1;
  }
  return out;
}

// Same as the overload below, with the front end's warnings discarded.
CompiledModel OPLCompiler::compile_model(std::string_view model_code, const std::optional<std::string>& data_code,
                                         std::string_view solver) const {
  std::vector<ModelWarning> warnings;
  return compile_model(model_code, data_code, solver, warnings);
}

CompiledModel OPLCompiler::compile_model(std::string_view model_code, const std::optional<std::string>& data_code,
                                         std::string_view solver, std::vector<ModelWarning>& warnings) const {
  return compile(model_code, data_code, solver, warnings, false);
}

CompiledModel OPLCompiler::compile_to_solve(std::string_view model_code, const std::optional<std::string>& data_code,
                                            std::string_view solver, std::vector<ModelWarning>& warnings) const {
  return compile(model_code, data_code, solver, warnings, true);
}

CompiledModel OPLCompiler::compile(std::string_view model_code, const std::optional<std::string>& data_code,
                                   std::string_view solver, std::vector<ModelWarning>& warnings,
                                   bool refuse_missing) const {
  check_solver(solver);
  CompiledModel result;
  result.ast = OPLParser().parse(model_code, warnings);
  Value data_lines = Value::map();
  // data_lines is filled by the data parser and moved into the generator below; when there is no
  // data it stays an empty map.
  result.data_dict =
      data_code && !blank(*data_code) ? OPLDataParser().parse(std::string_view(*data_code), data_lines) : Value::map();
  // Runs before the generator, so a model lacking data is refused without any script being
  // written.
  if (refuse_missing) refuse_missing_data(result.ast, result.data_dict);
  milp_emitter::GurobiCodeGenerator generator(result.ast, result.data_dict);
  generator.data_lines = std::move(data_lines);
  std::string script = generator.generate_code();
  result.generated_code = solver == "scipy" ? bind_script_to_highs_runtime(script) : std::move(script);
  return result;
}

std::vector<MissingItem> missing_data_items(const Value& ast, const Value& data_dict) {
  // The declarations whose data only the data file gives.
  static const std::string_view kExternal[] = {ast::kParameterExternalExplicit,
                                               ast::kParameterExternalExplicitIndexed,
                                               ast::kTypedSetExternal,
                                               ast::kSetOfTuplesExternal,
                                               ast::kSetDeclaration,
                                               ast::kTupleArrayExternal};
  std::vector<MissingItem> missing;
  // An AST that is not a map, or has no declaration list, yields no missing items.
  const Value declarations = ast.is_map() ? ast.get("declarations") : Value();
  if (!declarations.is_sequence()) return missing;
  for (const Value& decl : declarations.items()) {
    const Value type = decl.is_map() ? decl.get("type") : Value();
    const Value name = decl.is_map() ? decl.get("name") : Value();
    if (!type.is_str() || !name.is_str()) continue;
    if (std::find(std::begin(kExternal), std::end(kExternal), type.as_str()) == std::end(kExternal)) continue;
    // A name present in the data counts as given, whatever its value.
    if (data_dict.is_map() && data_dict.contains(name)) continue;
    // A name declared more than once is reported once, keeping the line of its first declaration.
    const bool seen =
        std::any_of(missing.begin(), missing.end(), [&](const MissingItem& m) { return m.name == name.as_str(); });
    if (seen) continue;
    const Value line = decl.get("lineno");
    // A declaration without an integer "lineno" is reported with no line.
    missing.push_back({name.as_str(), line.is_int() ? std::optional<std::int64_t>(line.as_int()) : std::nullopt});
  }
  return missing;
}

void refuse_missing_data(const Value& ast, const Value& data_dict) {
  const std::vector<MissingItem> missing = missing_data_items(ast, data_dict);
  if (missing.empty()) return;
  std::string names;
  for (const MissingItem& m : missing) {
    if (!names.empty()) names += ", ";
    names += m.name;
    if (m.line) names += " (line " + std::to_string(*m.line) + ")";
  }
  throw SemanticError("Data missing for: " + names, missing.front().line);
}

}  // namespace mavrek
