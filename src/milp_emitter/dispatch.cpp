// The generator's dispatch: for each kind of node (expressions, constraints,
// declarations) the one table of every node type it handles and the member
// that handles it, plus the seam through which tests add probe handlers.
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mavrek/frontend/node_kinds.h"
#include "milp_emitter/gurobi_code_generator.h"

namespace milp_emitter {

namespace {

using G = GurobiCodeGenerator;

template <class Handler>
using Table = std::unordered_map<std::string_view, Handler>;

// Function-local tables, so that a probe added during a test's static
// initialisation finds them built. Each is made from the list of node kinds:
// a kind marked HANDLED for a family names its member here, so a missing
// handler does not compile.
#define OSTREL_DISPATCH_ROW_HANDLED(family, constant, type_text) \
  {mavrek::ast::k##constant, &G::_##family##_##type_text},
#define OSTREL_DISPATCH_ROW_UNHANDLED(family, constant, type_text)

const Table<ExprHandler>& expr_handlers() {
  static const Table<ExprHandler> table = {
#define MAVREK_NODE_KIND(constant, type_text, d, c, e) OSTREL_DISPATCH_ROW_##e(expr, constant, type_text)
#include "mavrek/frontend/node_kinds.def"
  };
  return table;
}

const Table<ConstraintHandler>& constraint_handlers() {
  static const Table<ConstraintHandler> table = {
#define MAVREK_NODE_KIND(constant, type_text, d, c, e) OSTREL_DISPATCH_ROW_##c(constraint, constant, type_text)
#include "mavrek/frontend/node_kinds.def"
  };
  return table;
}

const Table<DeclHandler>& decl_handlers() {
  static const Table<DeclHandler> table = {
#define MAVREK_NODE_KIND(constant, type_text, d, c, e) OSTREL_DISPATCH_ROW_##d(decl, constant, type_text)
#include "mavrek/frontend/node_kinds.def"
  };
  return table;
}

#undef OSTREL_DISPATCH_ROW_HANDLED
#undef OSTREL_DISPATCH_ROW_UNHANDLED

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
