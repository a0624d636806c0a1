// Helpers shared by the generator tests: ASTs from JSON text, a generator
// whose lines can be read back, and the script's sections.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/value.h"
#include "milp_emitter/gurobi_code_generator.h"

namespace milp_emitter::testing {

// A value from JSON text (maps keep their key order).
inline Value J(std::string_view json_text) { return mavrek::from_json_text(json_text); }

// A root node: {"declarations": decls, "objective": objective,
// "constraints": constraints}, each given as JSON text.
inline Value model_ast(std::string_view declarations, std::string_view objective, std::string_view constraints = "[]") {
  return Value::map({{"declarations", J(declarations)}, {"objective", J(objective)}, {"constraints", J(constraints)}});
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The lines a call writes: runs `fn` and returns the lines it appended.
template <class Fn>
std::vector<std::string> lines_written(GurobiCodeGenerator& gen, Fn&& fn) {
  const std::size_t before = gen.gurobi_code_lines.size();
  fn();
  return {gen.gurobi_code_lines.begin() + static_cast<std::ptrdiff_t>(before), gen.gurobi_code_lines.end()};
}

// The script's lines between "model = gp.Model('OPLModel')" (exclusive) and
// "model.optimize()" (exclusive): declarations, objective and constraints.
inline std::vector<std::string> model_body(const std::string& script) {
  const auto lines = split_lines(script);
  std::vector<std::string> body;
  bool in = false;
  for (const auto& line : lines) {
    if (line == "model.optimize()") break;
    if (in) body.push_back(line);
    if (line == "model = gp.Model('OPLModel')") in = true;
  }
  return body;
}

}  // namespace milp_emitter::testing
