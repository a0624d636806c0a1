// The small rules of the model's AST that every area of the generator uses:
// node types, parentheses, comparisons and their negation, and the big-M
// taken when the bounds of the sides are not known.
#pragma once

#include <string>
#include <string_view>

#include "mavrek/base/value.h"
#include "mavrek/frontend/node_kinds.h"

namespace milp_emitter {

// The node kinds, by the names of the one list (node_kinds.def).
namespace ast = mavrek::ast;

// Big-M of a reified comparison or of a != split when the bounds of its
// sides are not all known.
inline constexpr double kBigMFallback = 1000000.0;

// The `type` text of an AST node; empty for anything else.
inline std::string type_of(const mavrek::Value& node) {
  if (!node.is_map()) return {};
  const mavrek::Value* t = node.find("type");
  return (t && t->is_str()) ? t->as_str() : std::string();
}

// True when `node` is a map whose `type` is the text `type`.
inline bool is_type(const mavrek::Value& node, std::string_view type) {
  if (!node.is_map()) return false;
  const mavrek::Value* t = node.find("type");
  return t && t->is_str() && t->as_str() == type;
}

// The node inside any number of "parenthesized_expression" wrappers (none
// for a wrapper without an expression). The result refers into `node`.
inline const mavrek::Value& strip_parens(const mavrek::Value& node) {
  static const mavrek::Value none;
  const mavrek::Value* current = &node;
  while (is_type(*current, ast::kParenthesizedExpression)) {
    const mavrek::Value* inner = current->find("expression");
    current = inner ? inner : &none;
  }
  return *current;
}

// A run of `!`, given the operand of its first one: the operand of the last
// (parentheses between them skipped, the last operand's own kept) and whether
// the run's length is odd. Only the parity counts, so a run of any length is
// written with one or two `not`s.
struct NegationRun {
  const mavrek::Value* operand;
  bool odd;
};
inline NegationRun negation_run(const mavrek::Value& first_operand) {
  NegationRun run{&first_operand, true};
  while (true) {
    const mavrek::Value& inner = strip_parens(*run.operand);
    const mavrek::Value* next = is_type(inner, ast::kNot) ? inner.find("value") : nullptr;
    if (next == nullptr) return run;
    run.operand = next;
    run.odd = !run.odd;
  }
}

// <, <=, ==, >=, >: the comparisons that have a 0/1 value (reified, counted,
// tied to a boolean). != has none: it needs a flag binary of its own.
inline bool is_comparison_op_without_neq(std::string_view op) {
  return op == ">=" || op == "<=" || op == "==" || op == ">" || op == "<";
}

// The comparisons above and !=.
inline bool is_comparison_op_with_neq(std::string_view op) { return op == "!=" || is_comparison_op_without_neq(op); }

// The operator text of a "binop" or "constraint" node; nullptr for any
// other node.
inline const std::string* binop_op_text(const mavrek::Value& node) {
  if (!is_type(node, ast::kBinop) && !is_type(node, ast::kConstraint)) return nullptr;
  const mavrek::Value* op = node.find("op");
  return (op && op->is_str()) ? &op->as_str() : nullptr;
}

// A "binop" or "constraint" node whose operator is one of <, <=, ==, >=, >
// (parentheses are not looked through).
inline bool is_comparison_without_neq(const mavrek::Value& node) {
  const std::string* op = binop_op_text(node);
  return op && is_comparison_op_without_neq(*op);
}

// The same with != included.
inline bool is_comparison_with_neq(const mavrek::Value& node) {
  const std::string* op = binop_op_text(node);
  return op && is_comparison_op_with_neq(*op);
}

// The comparison operator that holds exactly when `op` does not: >= and <,
// > and <=, == and !=. Any other text comes back as it is.
inline std::string negated(std::string_view op) {
  if (op == ">=") return "<";
  if (op == ">") return "<=";
  if (op == "<=") return ">";
  if (op == "<") return ">=";
  if (op == "==") return "!=";
  if (op == "!=") return "==";
  return std::string(op);
}

}  // namespace milp_emitter
