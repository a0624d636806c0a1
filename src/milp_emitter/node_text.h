// Small readers of AST nodes shared by the generator's source files.
#pragma once

#include <string>

#include "mavrek/base/value.h"

namespace milp_emitter {

// The `type` text of an AST node; empty for anything else.
inline std::string type_of(const mavrek::Value& node) {
  if (!node.is_map()) return {};
  const mavrek::Value* t = node.find("type");
  return (t && t->is_str()) ? t->as_str() : std::string();
}

// A value as plain text: a text as itself, anything else in its str() form.
inline std::string text_of(const mavrek::Value& v) { return v.is_str() ? v.as_str() : v.str(); }

}  // namespace milp_emitter
