// The generator's dispatch: for each kind of node (expressions, constraints,
// declarations) the one table of every node type it handles and the member
// that handles it, plus the seam through which tests add probe handlers.
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "milp_emitter/gurobi_code_generator.h"

namespace milp_emitter {

namespace {

using G = GurobiCodeGenerator;

template <class Handler>
using Table = std::unordered_map<std::string_view, Handler>;

// Function-local tables, so that a probe added during a test's static
// initialisation finds them built.
const Table<ExprHandler>& expr_handlers() {
  static const Table<ExprHandler> table = {
      {"number", &G::_expr_number},
      {"name", &G::_expr_name},
      {"boolean_literal", &G::_expr_boolean_literal},
      {"string_literal", &G::_expr_string_literal},
      {"parenthesized_expression", &G::_expr_parenthesized_expression},
      {"binop", &G::_expr_binop},
      {"uminus", &G::_expr_uminus},
      {"not", &G::_expr_not},
      {"and", &G::_expr_and},
      {"or", &G::_expr_or},
      {"minl", &G::_expr_minl},
      {"maxl", &G::_expr_maxl},
      {"funcall", &G::_expr_funcall},
      {"conditional", &G::_expr_conditional},
      {"field_access", &G::_expr_field_access},
      {"indexed_name", &G::_expr_indexed_name},
      {"sum", &G::_expr_sum},
  };
  return table;
}

const Table<ConstraintHandler>& constraint_handlers() {
  static const Table<ConstraintHandler> table = {
      {"constraint", &G::_constraint_constraint},
      {"forall_constraint", &G::_constraint_forall_constraint},
      {"implication_constraint", &G::_constraint_implication_constraint},
  };
  return table;
}

const Table<DeclHandler>& decl_handlers() {
  static const Table<DeclHandler> table = {
      {"dvar", &G::_decl_dvar},
      {"dvar_indexed", &G::_decl_dvar_indexed},
      {"tuple_type", &G::_decl_tuple_type},
      {"range_declaration_inline", &G::_decl_range_declaration_inline},
      {"range_declaration_external", &G::_decl_range_declaration_external},
      {"set_declaration", &G::_decl_set_declaration},
      {"parameter_inline", &G::_decl_parameter_inline},
      {"parameter_inline_indexed", &G::_decl_parameter_inline_indexed},
      {"parameter_external", &G::_decl_parameter_external},
      {"parameter_external_indexed", &G::_decl_parameter_external_indexed},
      {"parameter_external_explicit", &G::_decl_parameter_external_explicit},
      {"parameter_external_explicit_indexed", &G::_decl_parameter_external_explicit_indexed},
      {"set_of_tuples", &G::_decl_set_of_tuples},
      {"typed_set", &G::_decl_typed_set},
  };
  return table;
}

template <class Handler>
Handler find_in(const Table<Handler>& table, std::string_view type) {
  auto it = table.find(type);
  return it == table.end() ? nullptr : it->second;
}

std::map<std::string, ProbeConstraintHandler, std::less<>>& probe_handlers() {
  static std::map<std::string, ProbeConstraintHandler, std::less<>> probes;
  return probes;
}

}  // namespace

ExprHandler find_expr_handler(std::string_view type) { return find_in(expr_handlers(), type); }
ConstraintHandler find_constraint_handler(std::string_view type) { return find_in(constraint_handlers(), type); }
DeclHandler find_decl_handler(std::string_view type) { return find_in(decl_handlers(), type); }

bool add_probe_constraint_handler(const std::string& type, ProbeConstraintHandler handler) {
  if (find_constraint_handler(type)) return false;
  return probe_handlers().emplace(type, std::move(handler)).second;
}

const ProbeConstraintHandler* find_probe_constraint_handler(std::string_view type) {
  const auto& probes = probe_handlers();
  auto it = probes.find(type);
  return it == probes.end() ? nullptr : &it->second;
}

}  // namespace milp_emitter
