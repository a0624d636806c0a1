// Logical constraint linearisation: implications between constraints, and
// boolean expressions (comparisons, and, or, not, literals) turned into
// auxiliary binaries, indicator constraints and big-M constraints.
//
// Every auxiliary is tied to its expression in both directions, so that the
// binary equals the truth of what it stands for: comparisons through the
// shared reification helper (strict comparisons with the margin EPS,
// equalities within EQ_TOL against a difference of at least EPS; when both
// sides are integer-valued, a separation of 1 and no tolerance), negations,
// conjunctions and disjunctions through their standard linear forms.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "milp_emitter/gurobi_code_generator.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

using mavrek::ValueError;

namespace {

bool is_boolean_binop(const Value& node) {
  if (!is_type(node, ast::kBinop)) return false;
  const Value sem = node.get("sem_type");
  return sem.is_str() && sem.as_str() == "boolean";
}

// and / or / not, parentheses looked through.
bool is_logic_node(const Value& node) {
  const Value& inner = strip_parens(node);
  return is_type(inner, ast::kAnd) || is_type(inner, ast::kOr) || is_type(inner, ast::kNot);
}

// True for true, false and and/or/not of them.
bool only_boolean_literals(const Value& node) {
  if (is_type(node, ast::kBooleanLiteral)) return true;
  if (is_type(node, ast::kParenthesizedExpression)) return only_boolean_literals(node.get("expression"));
  if (is_type(node, ast::kNot)) return only_boolean_literals(node.get("value"));
  if (is_type(node, ast::kAnd) || is_type(node, ast::kOr))
    return only_boolean_literals(node.get("left")) && only_boolean_literals(node.get("right"));
  return false;
}

std::string num(double d) { return GurobiCodeGenerator::_literal(Value(d)); }

// One side of an implication reduced to a comparison.
struct LinearSide {
  Value left, right;
  std::string op;
  std::string left_expr, right_expr;
};

// A comparison read from a node: its operands and operator.
struct Comparison {
  Value left, right;
  std::string op;
};

// The truth value a constraint compares a boolean expression with: a
// boolean literal, or the numbers 1 and 0.
bool literal_truth(const Value& node, const std::string& what) {
  if (is_type(node, ast::kBooleanLiteral)) return node.get("value").truthy();
  if (is_type(node, ast::kNumber)) {
    const Value v = node.get("value");
    if ((v.is_number() || v.is_bool()) && (v.as_float() == 1.0 || v.as_float() == 0.0)) return v.as_float() == 1.0;
  }
  throw ValueError("Unsupported comparison of " + what + " with " +
                   (node.is_map() ? "a '" + mavrek::py_str(node.get("type")) + "' node" : mavrek::py_repr(node)) +
                   ": compare it with true or false");
}

// For a constraint whose left operand (one level of parentheses looked
// through) is a comparison used as a value, as in (x >= 5) == false: that
// comparison, negated when the constraint says it does not hold.
std::optional<Comparison> inner_comparison(const Value& constraint) {
  Value left = GurobiCodeGenerator::_req(constraint, "left");
  if (is_type(left, ast::kParenthesizedExpression)) left = GurobiCodeGenerator::_req(left, "expression");
  if (!is_boolean_binop(left)) return std::nullopt;
  Comparison c{GurobiCodeGenerator::_req(left, "left"), GurobiCodeGenerator::_req(left, "right"),
               mavrek::py_str(GurobiCodeGenerator::_req(left, "op"))};
  const std::string outer = mavrek::py_str(GurobiCodeGenerator::_req(constraint, "op"));
  if (outer != "==" && outer != "!=") {
    throw ValueError("Unsupported comparison of a boolean expression by '" + outer +
                     "': compare it with true or false by == or !=");
  }
  const bool truth = literal_truth(GurobiCodeGenerator::_req(constraint, "right"), "a comparison");
  if ((outer == "==") != truth) c.op = negated(c.op);
  return c;
}

// The shared state of one implication: the generator, the constraint-name
// base and the open iterators.
class ImplicationContext {
 public:
  ImplicationContext(GurobiCodeGenerator& gen, const std::string& prefix, const IteratorMap& iterators)
      : gen_(gen), prefix_(prefix), iterators_(iterators) {}

  void write(const Value& node);

  // ---- side helpers ----
  static bool is_composite_boolean(const Value& node);
  static Value wrap_boolean_literal_as_constraint(const Value& node);
  LinearSide extract_linear_constraint(const Value& node);
  bool is_binary_var(const Value& node) const;
  // Both sides take whole values only: they differ by 1 when they differ.
  bool whole(const Value& left, const Value& right) const {
    return gen_._is_integer_valued(left, iterators_) && gen_._is_integer_valued(right, iterators_);
  }
  std::optional<double> estimate_bigM_for_difference(const Value& left_node, const Value& right_node) const;
  std::optional<double> one_sided_bigM(const LinearSide& cons) const;

  // ---- binarisation ----
  std::string new_bool_aux(const std::string& kind);
  std::string boolean_expr_to_binary(const Value& node);
  void bind_comparison_to_binary(const std::string& binvar, const Value& comp_node);

 private:
  void add(const std::string& line) { gen_._add_code_line(line); }
  std::string name(const std::string& suffix) const { return gen_._format_name_expr(prefix_, suffix); }
  void write_reification(const Value& left, const Value& right, const std::string& left_expr,
                         const std::string& right_expr, const std::string& op, const std::string& binvar);
  void guarded_consequent(const Value& antecedent, const Value& consequent);
  bool contrapositive_indicator(const LinearSide& ant, const LinearSide& cons);
  bool binary_antecedent_indicator(const LinearSide& ant, const LinearSide& cons);
  void flag_big_m(const LinearSide& ant, const LinearSide& cons, double bigM_cons);

  GurobiCodeGenerator& gen_;
  const std::string& prefix_;
  const IteratorMap& iterators_;
};

// ---------------------------------------------------------------------------
// Side helpers
// ---------------------------------------------------------------------------

bool ImplicationContext::is_composite_boolean(const Value& node) {
  if (!node.is_map()) return false;
  const std::string t = type_of(node);
  if (t == ast::kParenthesizedExpression) return is_composite_boolean(node.get("expression"));
  if (t == ast::kAnd || t == ast::kOr || t == ast::kNot) return true;
  if (t == ast::kConstraint) {
    const Value op = node.get("op");
    const Value left = node.get("left");
    // A logical expression compared with a literal; "!=" negates, as "=="
    // with false does.
    if (!(op.is_str() && (op.as_str() == "==" || op.as_str() == "!=")) || !left.is_map()) return false;
    if (!is_logic_node(left)) return false;
    const Value right = node.get("right");
    if (!right.is_map()) return true;
    // true/false, or a number (1 and 0 stand for them; others are refused
    // when the side is linearised).
    return is_type(right, ast::kBooleanLiteral) || is_type(right, ast::kNumber);
  }
  return false;
}

// A literal side becomes the equality of its value with 1, both sides
// written as numbers (the script text of a literal), so that the bounds of
// the comparison are known and its reification needs no default big-M.
Value ImplicationContext::wrap_boolean_literal_as_constraint(const Value& node) {
  if (!is_type(node, ast::kBooleanLiteral)) return node;
  const std::int64_t value = node.get("value").truthy() ? 1 : 0;
  return Value::map({{"type", ast::kConstraint},
                     {"op", "=="},
                     {"left", Value::map({{"type", ast::kNumber}, {"value", value}})},
                     {"right", Value::map({{"type", ast::kNumber}, {"value", std::int64_t{1}}})}});
}

LinearSide ImplicationContext::extract_linear_constraint(const Value& node) {
  Comparison c;
  const std::string t = type_of(node);
  if (t == ast::kConstraint) {
    if (auto inner = inner_comparison(node)) {
      c = *inner;
    } else {
      c = {GurobiCodeGenerator::_req(node, "left"), GurobiCodeGenerator::_req(node, "right"),
           mavrek::py_str(GurobiCodeGenerator::_req(node, "op"))};
    }
  } else if (t == ast::kBinop) {
    c = {GurobiCodeGenerator::_req(node, "left"), GurobiCodeGenerator::_req(node, "right"),
         mavrek::py_str(GurobiCodeGenerator::_req(node, "op"))};
  } else {
    throw ValueError("Implication constraints must be between constraints or binops.");
  }
  LinearSide side{c.left, c.right, c.op, "", ""};
  side.left_expr = gen_._traverse_expression(c.left, iterators_);
  side.right_expr = gen_._traverse_expression(c.right, iterators_);
  return side;
}

bool ImplicationContext::is_binary_var(const Value& node) const {
  Value var_name;
  const std::string t = type_of(node);
  if (t == ast::kName) {
    var_name = GurobiCodeGenerator::_req(node, "value");
  } else if (t == ast::kIndexedName) {
    var_name = GurobiCodeGenerator::_req(node, "name");
  } else {
    return false;
  }
  const Value decl = gen_._find_declaration_by_name(var_name);
  if (!decl.is_map()) return false;
  const std::string dt = type_of(decl);
  const Value var_type = decl.get("var_type");
  return (dt == ast::kDvar || dt == ast::kDvarIndexed) && var_type.is_str() && var_type.as_str() == "boolean";
}

std::optional<double> ImplicationContext::estimate_bigM_for_difference(const Value& left_node,
                                                                       const Value& right_node) const {
  const auto lb = gen_._linear_bounds_safe(left_node);
  const auto rb = gen_._linear_bounds_safe(right_node);
  if (!lb || !rb || !lb->complete() || !rb->complete()) return std::nullopt;
  const double diff_lower = *lb->lower - *rb->upper;
  const double diff_upper = *lb->upper - *rb->lower;
  double span = std::abs(diff_lower);
  if (std::abs(diff_upper) > span) span = std::abs(diff_upper);
  return span < 1e-9 ? 1e-9 : span;
}

std::optional<double> ImplicationContext::one_sided_bigM(const LinearSide& cons) const {
  const bool below = cons.op == ">=" || cons.op == ">";  // the row may need to reach down
  const bool above = cons.op == "<=" || cons.op == "<";
  if (!below && !above) return std::nullopt;
  const auto lb = gen_._linear_bounds_safe(cons.left);
  const auto rb = gen_._linear_bounds_safe(cons.right);
  if (!lb || !rb) return std::nullopt;
  // difference lower = left lower - right upper; upper = left upper - right lower
  const auto& a = below ? lb->lower : lb->upper;
  const auto& b = below ? rb->upper : rb->lower;
  if (!a || !b) return std::nullopt;
  const double side = std::abs(*a - *b);
  return side < 1e-9 ? 1e-9 : side;
}

// ---------------------------------------------------------------------------
// Binarisation
// ---------------------------------------------------------------------------

std::string ImplicationContext::new_bool_aux(const std::string& kind) {
  const std::int64_t n = ++*gen_._bool_aux_counter;
  const std::string z = gen_._aux_name(kind + "_b" + std::to_string(n) + "_" + prefix_);
  add(z + " = model.addVar(vtype=GRB.BINARY, name='" + z + "')");
  return z;
}

std::string ImplicationContext::boolean_expr_to_binary(const Value& node_in) {
  Value node = node_in;
  std::string t = mavrek::py_str(node.get("type"));
  if (t == ast::kConstraint) {
    // A comparison used as a value, compared with true or false.
    if (inner_comparison(node)) {
      const std::string z = new_bool_aux("cmp");
      bind_comparison_to_binary(z, node);
      return z;
    }
    const std::string op = mavrek::py_str(node.get("op"));
    // A logical expression compared with a literal: the expression, or its
    // negation when the literal is false.
    if ((op == "==" || op == "!=") && is_logic_node(node.get("left"))) {
      const bool truth = literal_truth(node.get("right"), "a logical expression") == (op == "==");
      const std::string x = boolean_expr_to_binary(GurobiCodeGenerator::_req(node, "left"));
      if (truth) return x;
      const std::string z = new_bool_aux("not");
      add("model.addConstr(" + z + " + " + x + " == 1, name=" + name("_notlink_" + z) + " )");
      return z;
    }
    if (is_comparison_op_without_neq(op)) {
      node = Value::map({{"type", ast::kBinop},
                         {"op", node["op"]},
                         {"left", GurobiCodeGenerator::_req(node, "left")},
                         {"right", GurobiCodeGenerator::_req(node, "right")},
                         {"sem_type", "boolean"}});
      t = ast::kBinop;
    }
  }
  if (t == ast::kParenthesizedExpression) return boolean_expr_to_binary(GurobiCodeGenerator::_req(node, "expression"));
  if (t == ast::kConstraint || t == ast::kBinop) {
    const Value sem = node.get("sem_type");
    if (sem.is_str() && sem.as_str() == "boolean") {
      const std::string z = new_bool_aux("cmp");
      bind_comparison_to_binary(z, node);
      return z;
    }
  }
  if (t == ast::kNot) {
    const std::string x = boolean_expr_to_binary(GurobiCodeGenerator::_req(node, "value"));
    const std::string z = new_bool_aux("not");
    add("model.addConstr(" + z + " + " + x + " == 1, name=" + name("_notlink_" + z) + " )");
    return z;
  }
  if (t == ast::kAnd || t == ast::kOr) {
    const std::string l = boolean_expr_to_binary(GurobiCodeGenerator::_req(node, "left"));
    const std::string r = boolean_expr_to_binary(GurobiCodeGenerator::_req(node, "right"));
    const std::string z = new_bool_aux(t);
    if (t == ast::kAnd) {
      add("model.addConstr(" + z + " <= " + l + ", name=" + name("_and1_" + z) + " )");
      add("model.addConstr(" + z + " <= " + r + ", name=" + name("_and2_" + z) + " )");
      add("model.addConstr(" + z + " >= " + l + " + " + r + " - 1, name=" + name("_and3_" + z) + " )");
    } else {
      add("model.addConstr(" + z + " >= " + l + ", name=" + name("_or1_" + z) + " )");
      add("model.addConstr(" + z + " >= " + r + ", name=" + name("_or2_" + z) + " )");
      add("model.addConstr(" + z + " <= " + l + " + " + r + ", name=" + name("_or3_" + z) + " )");
    }
    return z;
  }
  if (t == ast::kBooleanLiteral) {
    const std::string z = new_bool_aux("lit");
    const std::string v = node.get("value").truthy() ? "1" : "0";
    add("model.addConstr(" + z + " == " + v + ", name=" + name("_lit_" + z) + " )");
    return z;
  }
  throw ValueError("Unsupported boolean expression type for auxiliary binary: " + t);
}

void ImplicationContext::write_reification(const Value& left, const Value& right, const std::string& left_expr,
                                           const std::string& right_expr, const std::string& op,
                                           const std::string& binvar) {
  const std::string lines =
      gen_._emit_reify_comparison(left, right, left_expr, right_expr, op, binvar, whole(left, right));
  std::size_t start = 0;
  while (start <= lines.size()) {
    const std::size_t nl = lines.find('\n', start);
    add(lines.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

void ImplicationContext::bind_comparison_to_binary(const std::string& binvar, const Value& comp_node) {
  const std::string t = type_of(comp_node);
  Comparison c;
  if (t == ast::kConstraint) {
    if (auto inner = inner_comparison(comp_node)) {
      c = *inner;
    } else {
      c = {GurobiCodeGenerator::_req(comp_node, "left"), GurobiCodeGenerator::_req(comp_node, "right"),
           mavrek::py_str(GurobiCodeGenerator::_req(comp_node, "op"))};
    }
  } else if (t == ast::kBinop) {
    c = {GurobiCodeGenerator::_req(comp_node, "left"), GurobiCodeGenerator::_req(comp_node, "right"),
         mavrek::py_str(GurobiCodeGenerator::_req(comp_node, "op"))};
  } else {
    throw ValueError("Unsupported comparison node for boolean linearization");
  }
  const std::string left_expr = gen_._traverse_expression(c.left, iterators_);
  const std::string right_expr = gen_._traverse_expression(c.right, iterators_);
  if (is_comparison_op_without_neq(c.op)) {
    write_reification(c.left, c.right, left_expr, right_expr, c.op, binvar);
    return;
  }
  if (c.op == "!=") {
    // binvar = 1 - (left == right), through the equality's own binary.
    const std::string eq = gen_._aux_name("_eq_of_" + binvar);
    add(eq + " = model.addVar(vtype=GRB.BINARY)");
    write_reification(c.left, c.right, left_expr, right_expr, "==", eq);
    add("model.addConstr(" + binvar + " + " + eq + " == 1, name=" + name("_aux_ne_" + binvar) + ")");
    return;
  }
  throw ValueError("Unsupported comparison operator in boolean linearization: " + c.op);
}

// ---------------------------------------------------------------------------
// The implication
// ---------------------------------------------------------------------------

void ImplicationContext::write(const Value& node) {
  const Value& antecedent_raw = GurobiCodeGenerator::_req(node, "antecedent");
  // An antecedent of data and loop variables only is known when the script
  // runs: the consequent is then written under that condition, as a
  // constraint of its own. (Literals alone become fixed binaries below.)
  if (!only_boolean_literals(antecedent_raw) && !gen_._expr_depends_on_decision_var(antecedent_raw)) {
    guarded_consequent(antecedent_raw, GurobiCodeGenerator::_req(node, "consequent"));
    return;
  }
  // Strategy 1: composite sides become binaries, ant <= cons.
  if (is_composite_boolean(antecedent_raw) || is_composite_boolean(GurobiCodeGenerator::_req(node, "consequent"))) {
    const std::string ant_bin = boolean_expr_to_binary(antecedent_raw);
    const std::string cons_bin = boolean_expr_to_binary(GurobiCodeGenerator::_req(node, "consequent"));
    add("model.addConstr(" + ant_bin + " <= " + cons_bin + ", name=" + name("_impl_bin") + ")");
    return;
  }
  const Value antecedent = wrap_boolean_literal_as_constraint(antecedent_raw);
  const Value consequent = wrap_boolean_literal_as_constraint(GurobiCodeGenerator::_req(node, "consequent"));
  const LinearSide ant = extract_linear_constraint(antecedent);
  const LinearSide cons = extract_linear_constraint(consequent);
  // The antecedent's own estimate is not needed: its lines are indicators,
  // or the reification helper's for an equality.
  std::optional<double> estimate = estimate_bigM_for_difference(cons.left, cons.right);
  // The relaxed row of a one-sided consequent needs only that side of the
  // difference (x >= c relaxes by c - lower(x)).
  if (!estimate) estimate = one_sided_bigM(cons);
  if (!estimate) gen_._note_fallback_big_m(cons.left, cons.right);
  const double bigM_cons = estimate.value_or(kBigMFallback);

  if (contrapositive_indicator(ant, cons)) return;
  if (binary_antecedent_indicator(ant, cons)) return;
  flag_big_m(ant, cons, bigM_cons);
}

void ImplicationContext::guarded_consequent(const Value& antecedent, const Value& consequent) {
  add("if " + gen_._emit_index_condition(antecedent, iterators_) + ":");
  const int start_level = gen_.indent_level;
  ++gen_.indent_level;
  try {
    if (is_type(consequent, ast::kImplicationConstraint) ||
        (is_type(consequent, ast::kConstraint) && gen_._expr_depends_on_decision_var(consequent) &&
         !is_composite_boolean(consequent) && !inner_comparison(consequent))) {
      gen_._generate_single_constraint(consequent, prefix_, iterators_);
    } else {
      // A logical expression, a literal or a data-only consequent: its
      // binary must be 1.
      const std::string z = boolean_expr_to_binary(consequent);
      add("model.addConstr(" + z + " == 1, name=" + name("_impl_cons") + ")");
    }
  } catch (...) {
    gen_.indent_level = start_level;
    throw;
  }
  gen_.indent_level = start_level;
}

// Strategy 2: y == 1 for a binary y, implied by x > c or x >= c: written as
// y = 0 implying the negated antecedent.
bool ImplicationContext::contrapositive_indicator(const LinearSide& ant, const LinearSide& cons) {
  auto consequent_test = [&] {
    if (cons.op != "==" || !is_binary_var(cons.left)) return false;
    if (is_type(cons.right, ast::kNumber))
      return mavrek::py_float(GurobiCodeGenerator::_req(cons.right, "value")).as_float() == 1.0;
    if (is_type(cons.right, ast::kBooleanLiteral)) {
      const Value v = cons.right.get("value");
      return v.is_bool() && v.as_bool();
    }
    return false;
  };
  if (consequent_test() && ant.op == ">" && is_type(ant.right, ast::kNumber)) {
    add("model.addGenConstrIndicator(" + cons.left_expr + ", 0, " + ant.left_expr + " <= " + ant.right_expr +
        ", name=" + name("_indicator_contra") + ")");
    return true;
  }
  if (consequent_test() && ant.op == ">=" && is_type(ant.right, ast::kNumber)) {
    // Not (left >= c) is left <= c - 1 for whole sides, else c - EPS.
    const bool exact = whole(ant.left, ant.right);
    const double margin = exact ? 1.0 : EPS;
    std::string line;
    try {
      const double c_numeric = mavrek::py_float(GurobiCodeGenerator::_req(ant.right, "value")).as_float();
      line = "model.addGenConstrIndicator(" + cons.left_expr + ", 0, " + ant.left_expr +
             " <= " + num(c_numeric - margin) + ", name=" + name("_indicator_contra_ge") + ")";
    } catch (const std::exception&) {
      line = "model.addGenConstrIndicator(" + cons.left_expr + ", 0, " + ant.left_expr + " <= (" + ant.right_expr +
             " - " + (exact ? std::string("1") : num(EPS)) + "), name=" + name("_indicator_contra_ge") + ")";
    }
    add(line);
    return true;
  }
  return false;
}

// Strategy 3: an antecedent that says a binary b is 1 (b == 1, b >= 1) or 0
// (b == 0, b <= 0): an indicator on b with the consequent.
bool ImplicationContext::binary_antecedent_indicator(const LinearSide& ant, const LinearSide& cons) {
  if (!(ant.op == "==" || ant.op == ">=" || ant.op == "<=") || !is_binary_var(ant.left)) return false;
  try {
    const double rhs_val = mavrek::py_float(GurobiCodeGenerator::_req(ant.right, "value")).as_float();
    std::string value_text;
    if (ant.op == "==" && (rhs_val == 0.0 || rhs_val == 1.0)) {
      value_text = rhs_val == 1.0 ? "1" : "0";
    } else if (ant.op == ">=" && rhs_val == 1.0) {
      value_text = "1";
    } else if (ant.op == "<=" && rhs_val == 0.0) {
      value_text = "0";
    } else {
      return false;
    }
    if (!is_comparison_op_without_neq(cons.op)) return false;
    const std::string indicator_expr =
        gen_._gurobi_comparison_expr(cons.left_expr, cons.op, cons.right_expr, whole(cons.left, cons.right));
    add("model.addGenConstrIndicator(" + ant.left_expr + ", " + value_text + ", " + indicator_expr +
        ", name=" + name("_indicator") + ")");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Strategy 4: a flag binary equal to the truth of the antecedent, and the
// consequent relaxed by big-M unless the flag is 1.
void ImplicationContext::flag_big_m(const LinearSide& ant, const LinearSide& cons, double bigM_cons) {
  const std::string flag = gen_._aux_name("implication_flag_" + prefix_);
  if (!iterators_.empty()) {
    add(flag + " = model.addVar(vtype=GRB.BINARY)  # 1 if antecedent true (auto-named inside loop)");
  } else {
    add(flag + " = model.addVar(vtype=GRB.BINARY, name='" + flag + "')  # 1 if antecedent true");
  }
  // The flag is 1 exactly when the antecedent holds: for whole sides the
  // two cases are 1 apart (x >= c, or x <= c - 1); otherwise the true case
  // is read within EPS and the false one 2 * EPS away.
  const bool exact_ant = whole(ant.left, ant.right);
  const std::string within = exact_ant ? std::string("0") : num(EPS);     // the true case, read this far off
  const std::string apart = exact_ant ? std::string("1") : num(2 * EPS);  // the false case, this far away
  const std::string strict = exact_ant ? std::string("1") : num(EPS);
  const std::string diff = "(" + ant.left_expr + " - " + ant.right_expr + ")";
  auto indicator_pair = [&](const std::string& on1, const std::string& s1, const std::string& on0,
                            const std::string& s0) {
    add("model.addGenConstrIndicator(" + flag + ", 1, " + diff + on1 + ", name=" + name(s1) + ")");
    add("model.addGenConstrIndicator(" + flag + ", 0, " + diff + on0 + ", name=" + name(s0) + ")");
  };
  const std::string minus_within = exact_ant ? within : "-" + within;
  if (ant.op == ">=") {
    indicator_pair(" >= " + minus_within, "_ant_ge_ind1", " <= -" + apart, "_ant_ge_ind0");
  } else if (ant.op == ">") {
    indicator_pair(" >= " + strict, "_ant_gt_ind1", " <= 0.0", "_ant_gt_ind0");
  } else if (ant.op == "<=") {
    indicator_pair(" <= " + within, "_ant_le_ind1", " >= " + apart, "_ant_le_ind0");
  } else if (ant.op == "<") {
    indicator_pair(" <= -" + strict, "_ant_lt_ind1", " >= 0.0", "_ant_lt_ind0");
  } else if (ant.op == "==") {
    // The flag is the reification of the equality: 1 when it holds, 0 when
    // the sides differ.
    write_reification(ant.left, ant.right, ant.left_expr, ant.right_expr, "==", flag);
  } else {
    throw ValueError("Unsupported antecedent operator in implication: " + ant.op);
  }

  const std::string& L = cons.left_expr;
  const std::string& R = cons.right_expr;
  // Whole sides separate by 1 with no tolerance, and M is the whole bound
  // of the difference (the fallback M stays as it is).
  const bool exact_cons = whole(cons.left, cons.right);
  const double margin = exact_cons ? 1.0 : EPS;
  const double bound = exact_cons && bigM_cons != kBigMFallback ? std::ceil(bigM_cons) : bigM_cons;
  const std::string M = num(bound);
  // Strict consequents carry the margin, so their big-M does too: at flag 0
  // the line must admit the whole range of the difference.
  const std::string M_strict = num(bound + margin);
  const std::string tol = exact_cons ? std::string("0") : num(EQ_TOL);
  const std::string eps_cons = exact_cons ? std::string("1") : num(EPS);
  const std::string relax = " * (1 - " + flag + ")";
  if (cons.op == "==") {
    add("model.addConstr(" + L + " - " + R + " <= " + tol + " + " + M + relax + ", name=" + name("_cons_eq1") + ")");
    add("model.addConstr(" + R + " - " + L + " <= " + tol + " + " + M + relax + ", name=" + name("_cons_eq2") + ")");
    add("model.addConstr(" + L + " - " + R + " >= -" + tol + " - " + M + relax + ", name=" + name("_cons_eq3") + ")");
    add("model.addConstr(" + R + " - " + L + " >= -" + tol + " - " + M + relax + ", name=" + name("_cons_eq4") + ")");
  } else if (cons.op == ">=") {
    add("model.addConstr(" + L + " - " + R + " >= -" + M + relax + ", name=" + name("_cons_ge") + ")");
  } else if (cons.op == ">") {
    add("model.addConstr(" + L + " - " + R + " >= " + eps_cons + " - " + M_strict + relax +
        ", name=" + name("_cons_gt") + ")");
  } else if (cons.op == "<=") {
    add("model.addConstr(" + L + " - " + R + " <= " + M + relax + ", name=" + name("_cons_le") + ")");
  } else if (cons.op == "<") {
    add("model.addConstr(" + L + " - " + R + " <= -" + eps_cons + " + " + M_strict + relax +
        ", name=" + name("_cons_lt") + ")");
  } else {
    throw ValueError("Unsupported consequent operator in implication: " + cons.op);
  }
}

}  // namespace

void GurobiCodeGenerator::_constraint_implication_constraint(const Value& constraint_node,
                                                             const std::string& constr_name_prefix,
                                                             const IteratorMap& current_iterators) {
  ImplicationContext context(*this, constr_name_prefix, current_iterators);
  if (!_bool_aux_counter) _bool_aux_counter = 0;
  context.write(constraint_node);
}

}  // namespace milp_emitter
