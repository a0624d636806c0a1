// The names of the AST's node kinds (the `type` entry of each node), made
// from the one list in node_kinds.def.
#pragma once

#include <string_view>

namespace mavrek::ast {

#define MAVREK_NODE_KIND(constant, type_text, decl, constraint, expr) \
  inline constexpr std::string_view k##constant = #type_text;
#include "mavrek/frontend/node_kinds.def"

// One row of the list: the kind's text and, per handler family of the code
// generator, whether the kind is dispatched to a handler.
struct NodeKind {
  std::string_view type;
  bool decl;
  bool constraint;
  bool expr;
};

#define MAVREK_NODE_KIND_HANDLED true
#define MAVREK_NODE_KIND_UNHANDLED false
#define MAVREK_NODE_KIND(constant, type_text, decl, constraint, expr) \
  NodeKind{k##constant, MAVREK_NODE_KIND_##decl, MAVREK_NODE_KIND_##constraint, MAVREK_NODE_KIND_##expr},
inline constexpr NodeKind kNodeKinds[] = {
#include "mavrek/frontend/node_kinds.def"
};
#undef MAVREK_NODE_KIND_HANDLED
#undef MAVREK_NODE_KIND_UNHANDLED

}  // namespace mavrek::ast
