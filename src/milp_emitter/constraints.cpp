// Constraint emitters: comparison constraints (plain, boolean variables tied
// to comparisons, bounds on counts of comparisons, reified counts, !=) and
// forall blocks with their loops, index filters and constraint names.
#include <algorithm>
#include <cmath>

#include "milp_emitter/gurobi_code_generator.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

namespace {

// A sum whose body is a comparison (parentheses looked through).
bool is_sum_of_comparisons(const Value& n) {
  // Parentheses are removed on both levels, so `((sum(i in I) (x[i] >= 1)))` still counts. The
  // body is tested with _is_comparison, which is not the is_comparison_with_neq test used
  // elsewhere in this file.
  const Value s = GurobiCodeGenerator::_unwrap_paren(n);
  if (!is_type(s, ast::kSum)) return false;
  return GurobiCodeGenerator::_is_comparison(GurobiCodeGenerator::_unwrap_paren(s.get("expression")));
}

// The truth a side stands for when it is `true`/`false` or the number 1/0.
std::optional<bool> truth_constant(const Value& n) {
  // Only an exact 1.0 or 0.0 maps to a truth value. 2 or 0.5 gives nullopt, as does any other node
  // type, so the caller leaves such a comparison as written.
  const std::string t = type_of(n);
  if (t == ast::kBooleanLiteral) {
    const Value v = n.get("value");
    if (v.is_bool()) return v.as_bool();
  } else if (t == ast::kNumber) {
    const Value v = n.get("value");
    // A bool stored under a Number node is not read as 1/0 here.
    if (v.is_number() && !v.is_bool()) {
      if (v.as_float() == 1.0) return true;
      if (v.as_float() == 0.0) return false;
    }
  }
  return std::nullopt;
}

// Checks recursively whether data is whole. Bools and ints are whole. A float is whole only if it
// is finite and equals its floor: 3.0 yes, 2.5 no, inf no. A sequence, set or map is whole when
// every item is whole, so an empty one counts as whole. Map keys are not checked, only values.
// Strings and anything else are not whole.
bool all_whole(const Value& v) {
  if (v.is_bool() || v.is_int()) return true;
  if (v.is_float()) return std::isfinite(v.as_float()) && std::floor(v.as_float()) == v.as_float();
  if (v.is_sequence() || v.is_set()) {
    for (const Value& item : v.items())
      if (!all_whole(item)) return false;
    return true;
  }
  if (v.is_map()) {
    for (const auto& [k, item] : v.entries())
      if (!all_whole(item)) return false;
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparison constraints
// ---------------------------------------------------------------------------

bool GurobiCodeGenerator::_is_integer_valued(const Value& node, const IteratorMap& current_iterators) const {
  // Decides whether a node can only take whole values. Each answer of true comes from a rule that
  // keeps wholeness: whole literals, negation, +, - and *, 0/1 conditions, integer-typed
  // variables, whole data and range iterators. Any node this code cannot vouch for gives false.
  const std::string t = type_of(node);
  if (t == ast::kNumber) return all_whole(node.get("value"));
  if (t == ast::kBooleanLiteral) return true;
  if (t == ast::kParenthesizedExpression) return _is_integer_valued(node.get("expression"), current_iterators);
  if (t == ast::kUminus) return _is_integer_valued(node.get("value"), current_iterators);
  // A condition used as a value is 0 or 1; a count of them is whole.
  if (is_comparison_with_neq(node) || t == ast::kNot || t == ast::kAnd || t == ast::kOr) return true;
  if (t == ast::kSum) {
    const Value inner = _unwrap_paren(node.get("expression"));
    if (is_comparison_with_neq(inner)) return true;
    // The sum's own iterators are not known here, so a summand reading one
    // counts as not whole.
    return _is_integer_valued(inner, current_iterators);
  }
  // Division and any other operator may yield a fraction, so only +, - and * keep both whole sides
  // whole.
  if (t == ast::kBinop) {
    const std::string op = text_of(node.get("op"));
    if (op != "+" && op != "-" && op != "*") return false;
    return _is_integer_valued(node.get("left"), current_iterators) &&
           _is_integer_valued(node.get("right"), current_iterators);
  }
  if (t != ast::kName && t != ast::kIndexedName) return false;
  const std::string name = text_of(t == ast::kName ? node.get("value") : node.get("name"));
  // A loop iterator is whole only while its active range text begins with `range(`; rfind with
  // position 0 is a prefix test. Iterators over sets or other ranges, or with no active ranges
  // recorded, count as not whole.
  if (t == ast::kName && current_iterators.contains(name)) {
    if (!_active_iterator_ranges) return false;
    for (const ActiveIterator& a : *_active_iterator_ranges)
      if (a.name == name) return a.range.rfind("range(", 0) == 0;
    return false;
  }
  // Outside loops, a name is whole if it is a decision variable of type boolean, int or int+, or
  // if it names data in data_dict whose values are all whole.
  const Value decl = _find_declaration_by_name(Value(name));
  const std::string dt = type_of(decl);
  if (dt == ast::kDvar || dt == ast::kDvarIndexed) {
    const std::string vt = text_of(decl.get("var_type"));
    return vt == "boolean" || vt == "int" || vt == "int+";
  }
  if (data_dict.is_map()) {
    if (const Value* v = data_dict.find(name)) return all_whole(*v);
  }
  return false;
}

// Returns the cached record for a sum of comparisons, building it on first use. On a miss, the sum
// is traversed once to write its block, and the cache is then read again. An empty pointer means
// the traversal threw a std::exception or registered nothing, and callers fall through to the next
// row.
GurobiCodeGenerator::ComparisonSumMetaPtr GurobiCodeGenerator::_lookup_comparison_sum(
    const Value& sum_node, const IteratorMap& current_iterators) {
  // The record map is created lazily, so a generator that never meets such a sum has none.
  if (!_comparison_sum_meta) _comparison_sum_meta.emplace();
  if (auto found = _find_comparison_sum_record(sum_node, current_iterators)) return found;
  try {
    // Writes the sum's block and registers its record. A failure rolls the
    // block back, so no record of a half-built list remains.
    _traverse_expression(sum_node, current_iterators);
  } catch (const std::exception&) {}
  return _find_comparison_sum_record(sum_node, current_iterators);
}

namespace {
// The rows of a comparison constraint in the order they are tried.
constexpr bool (GurobiCodeGenerator::*kComparisonRows[])(const GurobiCodeGenerator::ComparisonRow&) = {
    &GurobiCodeGenerator::_row_comparisons_compared,
    &GurobiCodeGenerator::_row_bool_tied_to_comparison,
    &GurobiCodeGenerator::_row_comparison_count_bound,
    &GurobiCodeGenerator::_row_reified_comparison_count,
    &GurobiCodeGenerator::_row_not_equal,
    &GurobiCodeGenerator::_row_plain_comparison};
}  // namespace

// Writes one comparison constraint. It first folds a comparison compared with a truth constant
// into the comparison itself. It then offers the row to each writer in kComparisonRows until one
// accepts. Any exception rolls the generated code back to the checkpoint before it is rethrown, so
// a failed constraint leaves no partial lines.
void GurobiCodeGenerator::_constraint_constraint(const Value& constraint_node, const std::string& constr_name_prefix,
                                                 const IteratorMap& current_iterators) {
  const GeneratorCheckpoint cp = _checkpoint();
  try {
    std::string op = text_of(_req(constraint_node, "op"));
    Value left_node = _req(constraint_node, "left");
    Value right_node = _req(constraint_node, "right");
    Value L = _unwrap_paren(left_node);
    Value R = _unwrap_paren(right_node);

    // A comparison (!= included) compared with a truth value is the
    // comparison itself, or its negation.
    if (op == "==" || op == "!=") {
      // The result is positive when == meets true or != meets false. For example, `(x < y) !=
      // true` gives false == true, which is not positive, so the operator becomes negated("<").
      // left_node and right_node keep their parentheses; L and R are the unwrapped forms.
      auto take = [&](const Value& cmp, bool truth) {
        const bool positive = (op == "==") == truth;
        op = text_of(_req(cmp, "op"));
        left_node = _req(cmp, "left");
        right_node = _req(cmp, "right");
        if (!positive) op = negated(op);
        L = _unwrap_paren(left_node);
        R = _unwrap_paren(right_node);
      };
      // A constant on the right is tried before one on the left. Only one side is folded.
      if (auto t = truth_constant(R); t && is_comparison_with_neq(L)) {
        take(L, *t);
      } else if (auto t2 = truth_constant(L); t2 && is_comparison_with_neq(R)) {
        take(R, *t2);
      }
    }

    const ComparisonRow row{op, left_node, right_node, L, R, constr_name_prefix, current_iterators};
    // The rows, most particular first; the plain comparison takes the rest.
    for (const auto row_writer : kComparisonRows)
      if ((this->*row_writer)(row)) return;
  } catch (...) {
    _rollback(cp);
    throw;
  }
}

// Only a Name or IndexedName whose declaration has var_type exactly "boolean" counts.
// Parenthesized nodes and expressions are not looked through.
bool GurobiCodeGenerator::_is_bool_dvar_node(const Value& n) const {
  if (!n.is_map()) return false;
  const std::string t = type_of(n);
  Value decl;
  if (t == ast::kName) decl = _find_declaration_by_name(n.get("value"));
  else if (t == ast::kIndexedName) decl = _find_declaration_by_name(n.get("name"));
  else return false;
  if (!decl.is_map()) return false;
  const Value vt = decl.get("var_type");
  return vt.is_str() && vt.as_str() == "boolean";
}

// The name text is pasted verbatim into the script, so callers pass an already formatted name
// expression such as the result of _format_name_expr.
void GurobiCodeGenerator::_add_constr(const std::string& body, const std::string& name) {
  _add_code_line("model.addConstr(" + body + ", name=" + name + ")");
}

// This row is taken only when at least one side depends on a decision variable; a purely
// data-driven pair falls through to later rows. For != the binaries must sum to exactly 1, so
// exactly one comparison holds. For <=, `a <= b` makes truth of the left comparison force truth of
// the right.
bool GurobiCodeGenerator::_row_comparisons_compared(const ComparisonRow& row) {
  // Two comparisons compared with each other: each is reified into a
  // binary (a data-only one is its 0/1 value) and the binaries are compared.
  if ((row.op == "==" || row.op == "!=" || row.op == "<=" || row.op == ">=") && is_comparison_with_neq(row.L) &&
      is_comparison_with_neq(row.R) && (_expr_depends_on_decision_var(row.L) || _expr_depends_on_decision_var(row.R))) {
    const std::string a = _reify_scoped_comparison(row.L, row.iterators);
    const std::string b = _reify_scoped_comparison(row.R, row.iterators);
    _add_constr(row.op == "!=" ? a + " + " + b + " == 1" : a + " " + row.op + " " + b, _format_name_expr(row.prefix));
    return true;
  }
  return false;
}

// The boolean side is tested on the original node and the comparison side on the unwrapped one.
// With <=, `b <= comp` means b = 1 forces the comparison to hold; with ==, the two are equivalent.
bool GurobiCodeGenerator::_row_bool_tied_to_comparison(const ComparisonRow& row) {
  // A boolean variable tied to the truth of a comparison.
  if (row.op == "==" || row.op == "<=" || row.op == ">=") {
    if (_is_bool_dvar_node(row.left) && is_comparison_with_neq(row.R)) {
      const std::string bool_var = _traverse_expression(row.left, row.iterators);
      const std::string comp_var = _reify_scoped_comparison(row.R, row.iterators);
      _add_constr(bool_var + " " + row.op + " " + comp_var, _format_name_expr(row.prefix));
      return true;
    }
    if (_is_bool_dvar_node(row.right) && is_comparison_with_neq(row.L)) {
      const std::string bool_var = _traverse_expression(row.right, row.iterators);
      const std::string comp_var = _reify_scoped_comparison(row.L, row.iterators);
      _add_constr(comp_var + " " + row.op + " " + bool_var, _format_name_expr(row.prefix));
      return true;
    }
  }
  return false;
}

// The bound must be a Number literal on the right, and the left must be a sum of comparisons.
// Strict bounds are turned into inclusive ones because a count is whole. With int k, `> 4` becomes
// `>= 5` and `< 4` becomes `<= 3`. With float k, `> 3.0` gives floor + 1 = 4 and `< 3.0` gives
// ceil − 1 = 2. A non-strict float bound such as `>= 2.5` is emitted unchanged.
bool GurobiCodeGenerator::_row_comparison_count_bound(const ComparisonRow& row) {
  // A bound on how many comparisons of a sum hold.
  if ((row.op == ">" || row.op == ">=" || row.op == "==" || row.op == "<=" || row.op == "<") &&
      is_type(row.right, ast::kNumber) && row.right.get("value").is_number() && is_sum_of_comparisons(row.left)) {
    const Value sum_node = _unwrap_paren(row.left);
    const Value k = row.right["value"];
    Value effective_k = k;
    if (k.is_int()) {
      if (row.op == ">") effective_k = Value(mavrek::checked_add(k.as_int(), 1));
      if (row.op == "<") effective_k = Value(mavrek::checked_sub(k.as_int(), 1));
    } else {
      // A count is whole: "> 2.5" means at least 3, "< 2.5" at most 2.
      const double d = k.as_float();
      if (row.op == ">") effective_k = Value(std::floor(d) + 1.0);
      if (row.op == "<") effective_k = Value(std::ceil(d) - 1.0);
    }
    // If the sum's record cannot be built, the row declines and a later writer handles the node.
    if (auto meta = _lookup_comparison_sum(sum_node, row.iterators)) {
      const std::string list_expr = _comparison_sum_accessors(*meta, row.iterators).first;
      const std::string rel = (row.op == ">" || row.op == ">=") ? ">=" : row.op == "==" ? "==" : "<=";
      _add_constr("gp.quicksum(" + list_expr + ") " + rel + " " + _literal(effective_k),
                  _format_name_expr(row.prefix, "_card"));
      return true;
    }
  }
  return false;
}

// Matches `b == (sum(...) >= k)` or `b == (sum(...) > k)`, where the inner node may be either a
// Constraint or a Binop. It links b to whether at least k terms hold using two linear rows. The
// row is taken only when the sum record exists and the left side is a Name or IndexedName.
bool GurobiCodeGenerator::_row_reified_comparison_count(const ComparisonRow& row) {
  // A variable equal to whether at least k comparisons hold.
  if (row.op == "==" && row.right.is_map()) {
    const Value r = _unwrap_paren(row.right);
    const std::string rt = type_of(r);
    const std::string rop = text_of(r.get("op"));
    if ((rt == ast::kConstraint || rt == ast::kBinop) && (rop == ">=" || rop == ">") && r.get("left").is_map() &&
        r.get("right").is_map() && is_type(r.get("right"), ast::kNumber) && r.get("right").get("value").is_number() &&
        is_type(_unwrap_paren(r.get("left")), ast::kSum)) {
      const Value sum_node = _unwrap_paren(r.get("left"));
      const Value k = r.get("right")["value"];
      // The count is whole, so the bound is made whole first.
      Value k_val;
      // A strict bound becomes the next whole number. Int `> 2` gives 3. A float gives floor + 1
      // for `>` and ceil for `>=`, so `>= 2.5` gives 3 and `> 2.5` gives 3.
      if (k.is_int()) {
        k_val = rop == ">" ? Value(mavrek::checked_add(k.as_int(), 1)) : k;
      } else {
        const double d = k.as_float();
        k_val = Value(rop == ">" ? std::floor(d) + 1.0 : std::ceil(d));
      }
      auto meta = _lookup_comparison_sum(sum_node, row.iterators);
      const std::string lt = type_of(row.left);
      if (meta && (lt == ast::kName || lt == ast::kIndexedName)) {
        const auto [list_expr, count_expr] = _comparison_sum_accessors(*meta, row.iterators);
        const std::string b = _traverse_expression(row.left, row.iterators);
        const std::string kt = _literal(k_val);
        _add_code_line(std::string(rt == ast::kBinop ? "# Reified cardinality (binop): " : "# Reified cardinality: ") +
                       b + " == (sum(comparisons) >= " + kt + ")");
        // The left side must act as 0/1.
        std::string bin = b;
        const Value decl =
            _find_declaration_by_name(Value(text_of(lt == ast::kName ? row.left.get("value") : row.left.get("name"))));
        const std::string dt = type_of(decl);
        const std::string vt = text_of(decl.get("var_type", Value("")));
        const bool is_dvar = dt == ast::kDvar || dt == ast::kDvarIndexed;
        // An int or int+ variable is bounded to [0, 1]. A boolean variable is used as is. Anything
        // else, such as a continuous variable or a non-variable, is tied by equality to a fresh
        // binary, which then plays its role in both rows.
        if (is_dvar && (vt == "int" || vt == "int+")) {
          _add_constr(b + " >= 0", _format_name_expr(row.prefix, "_reif_card_lb"));
          _add_constr(b + " <= 1", _format_name_expr(row.prefix, "_reif_card_ub"));
        } else if (!(is_dvar && vt == "boolean")) {
          bin = _aux_name("_reif_card_bin_" + row.prefix);
          _add_code_line(bin + " = model.addVar(vtype=GRB.BINARY)");
          _add_constr(b + " == " + bin, _format_name_expr(row.prefix, "_reif_card_tie"));
        }
        // N is the number of terms. The record's count expression is preferred; otherwise the
        // script takes len of the list.
        const std::string N = (count_expr && !count_expr->empty()) ? *count_expr : "len(" + list_expr + ")";
        // k·bin ≤ sum: when bin = 1, at least k comparisons must hold. When bin = 0, the row is
        // always met, since the sum is never negative.
        _add_constr(kt + " * " + bin + " - gp.quicksum(" + list_expr + ") <= 0",
                    _format_name_expr(row.prefix, "_reif_card1"));
        // sum ≤ (k−1) + (N−k+1)·bin: when bin = 0, at most k−1 comparisons may hold. When bin = 1,
        // the bound is N, which always holds. For example, with N = 5 and k = 3, bin = 0 gives sum
        // ≤ 2 and bin = 1 gives sum ≤ 5.
        _add_constr("gp.quicksum(" + list_expr + ") - (" + kt + "-1) - (" + N + " - " + kt + " + 1) * " + bin + " <= 0",
                    _format_name_expr(row.prefix, "_reif_card2"));
        return true;
      }
    }
  }
  return false;
}

// Handles !=. Two boolean variables become x + y == 1; note that this row's name is a plain string
// literal, not a name expression. Otherwise a binary delta picks which side is larger: delta = 0
// forces left − right ≥ sep, and delta = 1 forces right − left ≥ sep.
bool GurobiCodeGenerator::_row_not_equal(const ComparisonRow& row) {
  // Not equal.
  if (row.op == "!=") {
    const std::string left_expr = _traverse_expression(row.left, row.iterators);
    const std::string right_expr = _traverse_expression(row.right, row.iterators);
    if (_is_bool_dvar_node(row.left) && _is_bool_dvar_node(row.right)) {
      _add_code_line("model.addConstr(" + left_expr + " + " + right_expr +
                     " == 1, name=" + _string_literal(row.prefix + "_xor") + ")");
      return true;
    }
    const std::string delta = _aux_name("neq_flag_" + row.prefix);
    // Inside loops the binary gets no name, because a literal name would be the same text in every
    // iteration.
    if (!row.iterators.empty()) {
      _add_code_line(delta + " = model.addVar(vtype=GRB.BINARY)");
    } else {
      _add_code_line(delta + " = model.addVar(vtype=GRB.BINARY, name=" + _string_literal(delta) + ")");
    }
    // Whole-valued sides differ by at least 1; others by at least EPS.
    const bool whole = _is_integer_valued(row.left, row.iterators) && _is_integer_valued(row.right, row.iterators);
    const double sep = whole ? 1.0 : EPS;
    const std::string sep_text = whole ? std::string("1") : _literal(Value(EPS));
    double big_m = kBigMFallback;
    auto lb = _linear_bounds_safe(row.left);
    auto rb = _linear_bounds_safe(row.right);
    // M must keep the inactive row slack. With delta = 1, row 1 needs M ≥ sep − min(L−R). With
    // delta = 0, row 2 needs M ≥ max(L−R) + sep. For example, left in [0,10] and right in [0,4],
    // whole: diff is in [−4, 10], so M = max(1, 5, 11) = 11.
    if (lb && rb && lb->complete() && rb->complete()) {
      const double diff_lower = *lb->lower - *rb->upper;
      const double diff_upper = *lb->upper - *rb->lower;
      big_m = sep;
      if (sep - diff_lower > big_m) big_m = sep - diff_lower;
      if (diff_upper + sep > big_m) big_m = diff_upper + sep;
    } else {
      // With incomplete bounds, the fixed kBigMFallback is used and the pair is recorded through
      // _note_fallback_big_m.
      _note_fallback_big_m(row.left, row.right);
    }
    const std::string M = _literal(Value(big_m));
    _add_constr(left_expr + " - " + right_expr + " + " + M + " * " + delta + " >= " + sep_text,
                _format_name_expr(row.prefix, "_neq1"));
    _add_constr(right_expr + " - " + left_expr + " + " + M + " * (1 - " + delta + ") >= " + sep_text,
                _format_name_expr(row.prefix, "_neq2"));
    return true;
  }
  return false;
}

// The fallback row that always accepts, so it must stay last in kComparisonRows. The whole flag
// passed to _gurobi_comparison_expr is set only for strict < or > with both sides whole.
bool GurobiCodeGenerator::_row_plain_comparison(const ComparisonRow& row) {
  // The plain comparison: every node the rows before did not take.
  const std::string left_expr = _traverse_expression(row.left, row.iterators);
  const std::string right_expr = _traverse_expression(row.right, row.iterators);
  const bool whole = (row.op == "<" || row.op == ">") && _is_integer_valued(row.left, row.iterators) &&
                     _is_integer_valued(row.right, row.iterators);
  _add_constr(_gurobi_comparison_expr(left_expr, row.op, right_expr, whole), _format_name_expr(row.prefix));
  return true;
}

// ---------------------------------------------------------------------------
// Forall blocks
// ---------------------------------------------------------------------------

std::string GurobiCodeGenerator::_forall_range_expr(const Value& rng, const IteratorMap& current_iterators) {
  // The DepthGuard counts this call toward the generator's depth for the duration of the range
  // text.
  const DepthGuard depth(*this);
  return _loop_range_text(rng, current_iterators, "forall");
}

// Builds parallel lists of iterator names and range texts in declaration order. Each range is
// written with the outer iterators plus those declared before it, so a range may refer only to
// earlier iterators, not later ones.
std::pair<std::vector<std::string>, std::vector<std::string>> GurobiCodeGenerator::_extract_forall_loops(
    const Value& iterators, const IteratorMap& current_iterators) {
  std::vector<std::string> loop_vars, loop_ranges;
  IteratorMap seen = current_iterators;
  for (const Value& entry : iterators.iterate()) {
    const std::string name = text_of(_req(entry, "iterator"));
    const Value& rng = _req(entry, "range");
    loop_ranges.push_back(_forall_range_expr(rng, seen));
    loop_vars.push_back(name);
    // A later range may name this iterator (i in 1..n, j in i+1..n).
    seen.set(name, _script_name(name));
  }
  return {loop_vars, loop_ranges};
}

// Emits one loop header over all the block's iterators. It adds an optional `if` filter, then the
// inner constraints. Afterwards it restores the loop depth, active ranges, loop context and
// indentation it changed. The IteratorRangeScope is built before the checkpoint and lasts for the
// whole call.
void GurobiCodeGenerator::_constraint_forall_constraint(const Value& constraint_node,
                                                        const std::string& constr_name_prefix,
                                                        const IteratorMap& current_iterators) {
  const Value& iterators = _req(constraint_node, "iterators");
  const Value index_constraint = _opt(constraint_node, "index_constraint");
  auto [loop_vars, loop_ranges] = _extract_forall_loops(iterators, current_iterators);
  // Big-M rows inside read the iterators' values from their ranges.
  const IteratorRangeScope iterator_ranges(*this, iterators);

  const GeneratorCheckpoint cp = _checkpoint();
  try {
    const int start_level = indent_level;
    std::vector<std::string> script_vars;
    IteratorMap new_iterators = current_iterators;
    for (const std::string& v : loop_vars) {
      script_vars.push_back(_script_name(v));
      new_iterators.set(v, script_vars.back());
    }
    _open_loop(_construct_loop_header(script_vars, loop_ranges));

    // The outer active ranges are copied. An inner iterator with the same name as an outer one
    // replaces the outer entry, so wholeness checks see the innermost range.
    std::vector<ActiveIterator> active = _active_iterator_ranges.value_or(std::vector<ActiveIterator>{});
    for (std::size_t k = 0; k < loop_vars.size(); ++k) {
      ActiveIterator entry{loop_vars[k], loop_ranges[k], false, 0, std::nullopt};
      const std::string& name = loop_vars[k];
      auto same = std::find_if(active.begin(), active.end(), [&](const ActiveIterator& a) { return a.name == name; });
      if (same != active.end()) *same = entry;
      else active.push_back(entry);
    }
    _active_iterator_ranges = std::move(active);
    // Each forall gets a fresh context number from the counter.
    _loop_context = ++_loop_context_counter;

    if (!index_constraint.is_none()) {
      _add_code_line("if " + _emit_index_condition(index_constraint, new_iterators) + ":");
      ++indent_level;
    }
    // A missing depth counts as 0, so the outermost forall sets depth 1.
    _materialized_loop_depth = _materialized_loop_depth.value_or(0) + 1;
    const std::size_t before = gurobi_code_lines.size();
    _emit_forall_inner_constraints(constraint_node, constr_name_prefix, loop_vars, new_iterators);
    // An empty body gets `pass`, because a Python loop or if block needs at least one statement.
    if (gurobi_code_lines.size() == before) _add_code_line("pass");

    // On success the saved checkpoint values are restored by hand; on failure _rollback restores
    // them instead.
    _materialized_loop_depth = cp.loop_depth.value_or(0);
    _active_iterator_ranges = cp.active.value_or(std::vector<ActiveIterator>{});
    _loop_context = cp.loop_context;
    indent_level = start_level;
  } catch (...) {
    _rollback(cp);
    throw;
  }
}

// Child constraints are named from the prefix and the loop variables: prefix "c" with i and j
// gives "c_i_j". Several children add "_0", "_1" and so on in order. A node with neither
// "constraint" nor "constraints" raises ValueError.
void GurobiCodeGenerator::_emit_forall_inner_constraints(const Value& constraint_node,
                                                         const std::string& constr_name_prefix,
                                                         const std::vector<std::string>& loop_vars,
                                                         const IteratorMap& new_iterators) {
  const std::string prefix = constr_name_prefix + "_" + join(loop_vars, "_");
  // The Restore destructor puts back the outer label even if emit throws. A child without
  // label_template keeps the label of the enclosing block.
  auto with_label_context = [this](const Value& child, const std::function<void()>& emit) {
    const std::optional<std::string> saved = _active_label_name_expr;
    struct Restore {
      GurobiCodeGenerator& g;
      const std::optional<std::string>& label;
      ~Restore() { g._active_label_name_expr = label; }
    } restore{*this, saved};
    if (child.is_map()) {
      if (const Value* tpl = child.find("label_template")) _active_label_name_expr = _compute_label_expr(*tpl);
    }
    emit();
  };
  if (const Value* one = constraint_node.find("constraint")) {
    with_label_context(*one, [&] { _generate_single_constraint(*one, prefix, new_iterators); });
    return;
  }
  if (const Value* many = constraint_node.find("constraints")) {
    std::int64_t i = 0;
    for (const Value& child : many->iterate()) {
      const std::string child_prefix = prefix + "_" + std::to_string(i++);
      with_label_context(child, [&] { _generate_single_constraint(child, child_prefix, new_iterators); });
    }
    return;
  }
  throw mavrek::ValueError("Forall constraint node missing 'constraint' or 'constraints' key.");
}

// ---------------------------------------------------------------------------
// Comparisons compared with a truth value
// ---------------------------------------------------------------------------

namespace {
// A copy of comparison `cmp` (!= included) with the node type `type` (a
// statement stays a statement), negated unless `positive`. A result with the
// operator != has no value form, so that case is left as written (nullopt).
std::optional<Value> truth_of_comparison(const Value& cmp, bool positive, const Value& type) {
  // The op is read with as_str, so the comparison must carry a string operator.
  const std::string& op = cmp["op"].as_str();
  const std::string result = positive ? op : negated(op);
  if (result == "!=") return std::nullopt;
  // Only the top-level map is copied. The type is replaced with the outer node's type, and op is
  // replaced only when negated.
  Value out = cmp.shallow_copy();
  out.set_item(Value("type"), type);
  if (!positive) out.set_item(Value("op"), Value(result));
  return out;
}
}  // namespace

namespace {
// `(c) == true`, `(c) != false`, `(c) == 1` are c; `(c) == false`,
// `(c) != true`, `(c) == 0` are c with the negated operator, so every place
// that takes a comparison as a value (a tied boolean, a term of arithmetic,
// a counted term) sees a plain comparison. `cur` is a map whose children are
// folded already.
Value fold_truth_comparison(const Value& cur) {
  // Only == and != nodes can fold; any other node is returned unchanged. A missing side is read as
  // a None value through the static `none`.
  const std::string* op = binop_op_text(cur);
  if (!op || (*op != "==" && *op != "!=")) return cur;
  static const Value none;
  auto side = [&](const char* key) -> const Value& {
    const Value* v = cur.find(key);
    return strip_parens(v ? *v : none);
  };
  const Value& L = side("left");
  const Value& R = side("right");
  // For example, `(a < b) == 0` gives truth false, so positive is (true == false), which is false,
  // and the result is `a >= b` if negated maps < to >=. If the result would be !=, nothing is
  // folded.
  auto fold_side = [&](const Value& cmp, const Value& other) -> std::optional<Value> {
    const auto truth = truth_constant(other);
    if (!truth || !is_comparison_with_neq(cmp)) return std::nullopt;
    return truth_of_comparison(cmp, (*op == "==") == *truth, cur["type"]);
  };
  // A constant on the right is tried first. If neither side folds, the node stays as it was.
  if (auto c = fold_side(L, R)) return *c;
  if (auto c = fold_side(R, L)) return *c;
  return cur;
}
}  // namespace

// Walks the tree with a stack of its own rather than by recursion: a long
// objective (a + b + ... as the parser builds it) nests one level per term.
Value GurobiCodeGenerator::_fold_truth_comparisons(const Value& node) {
  // Each frame holds a container being walked, its map entries (read once), the index of the next
  // child, and a copy made only after a child changed.
  struct Frame {
    Value node;                         // a list or a map
    std::vector<Value::Entry> entries;  // a map's entries, read once
    std::size_t next = 0;               // the child being folded
    Value out;                          // the copy, once a child changed
    std::size_t size() const { return node.is_list() ? node.items().size() : entries.size(); }
    const Value& child(std::size_t k) const { return node.is_list() ? node.items()[k] : entries[k].second; }
    Value key(std::size_t k) const { return node.is_list() ? Value(static_cast<std::int64_t>(k)) : entries[k].first; }
  };
  auto open = [](const Value& n) {
    Frame f{n, {}, 0, Value()};
    if (n.is_map()) f.entries = n.entries();
    return f;
  };
  // Scalars have nothing to fold and are returned as they are.
  if (!node.is_list() && !node.is_map()) return node;
  std::vector<Frame> stack;
  stack.push_back(open(node));
  while (true) {
    Frame& top = stack.back();
    // Containers are entered before anything else, so the walk is post-order: a map is folded only
    // after all its children are folded.
    if (top.next < top.size()) {
      const Value& child = top.child(top.next);
      if (child.is_list() || child.is_map()) {
        stack.push_back(open(child));
      } else {
        ++top.next;
      }
      continue;
    }
    // An untouched container is returned as the same object, not a copy.
    Value done = top.out.is_none() ? top.node : top.out;
    if (done.is_map()) done = fold_truth_comparison(done);
    stack.pop_back();
    if (stack.empty()) return done;
    Frame& parent = stack.back();
    // The identity test `is` copies the parent only when a child actually changed, so unchanged
    // subtrees stay shared. A list child is set at its integer index, a map child at its key.
    if (!done.is(parent.child(parent.next))) {
      if (parent.out.is_none()) parent.out = parent.node.shallow_copy();
      parent.out.set_item(parent.key(parent.next), std::move(done));
    }
    ++parent.next;
  }
}

// ---------------------------------------------------------------------------
// Index filter conditions
// ---------------------------------------------------------------------------

std::string GurobiCodeGenerator::_emit_index_condition(const Value& node, const IteratorMap& current_iterators) {
  // Writes a loop filter as a Python condition that the script evaluates. Iterators become their
  // script names, data is read directly, and truth-valued sums become counts. A node with a
  // missing or non-string type falls through to _traverse_expression at the end.
  const DepthGuard depth(*this);
  if (!node.is_map()) return _literal(node);
  const Value* type = node.find("type");
  const std::string t = (type && type->is_str()) ? type->as_str() : std::string();
  auto sub = [&](const char* key) { return _emit_index_condition(node.get(key), current_iterators); };
  if (t == ast::kBooleanLiteral) return node.get("value").truthy() ? "True" : "False";
  if (t == ast::kNumber) {
    const Value v = node.get("value");
    // A number stored as a string is written verbatim.
    return v.is_str() ? v.as_str() : _number_text(v);
  }
  if (t == ast::kStringLiteral) return _literal(node.get("value"));
  if (t == ast::kName) {
    const Value v = node.get("value");
    if (!v.is_str()) return _literal(v);
    // A name bound as a current iterator takes its script variable; any other name goes through
    // _script_name.
    if (const std::string* s = current_iterators.find(v.as_str())) return *s;
    return _script_name(v.as_str());
  }
  if (t == ast::kIndexedName) {
    const Value decl = _find_declaration_by_name(node.get("name"));
    const std::string dt = type_of(decl);
    // A filter may not refer to a decision variable; one found here raises ValueError.
    if (dt == ast::kDvar || dt == ast::kDvarIndexed)
      throw mavrek::ValueError("Index constraint may not reference decision variables.");
    return _expr_indexed_name(node, current_iterators, false);
  }
  if (t == ast::kParenthesizedExpression) return "(" + sub("expression") + ")";
  if (t == ast::kNot) {
    // Written by the run's parity, as in expressions.
    const Value first = node.get("value");
    const NegationRun run = negation_run(first);
    const std::string operand = _emit_index_condition(*run.operand, current_iterators);
    // negation_run collapses a chain of `not`. An odd run gives one `not`, and an even run keeps a
    // double `not` around the innermost operand.
    return run.odd ? "(not (" + operand + "))" : "(not (not (" + operand + ")))";
  }
  if (t == ast::kAnd || t == ast::kOr) {
    const std::string left = sub("left");
    const std::string right = sub("right");
    // The node's type text itself is written as the operator between the two parenthesized sides.
    return "((" + left + ") " + t + " (" + right + "))";
  }
  if (t == ast::kBinop || t == ast::kConstraint) {
    const Value op = node.get("op");
    const std::string left = sub("left");
    const std::string right = sub("right");
    const std::string op_text = op.is_str() ? op.as_str() : _literal(op);
    if (op.is_str()) {
      // A string operator listed in the operator table uses that table's script form; any other
      // operator is written as plain infix.
      if (const OperatorInfo* info = _find_operator(op_text)) return info->script(left, right);
    }
    return "(" + left + " " + op_text + " " + right + ")";
  }
  if (t == ast::kSum) {
    const Value iterators = node.get("iterators", Value::list());
    // Missing iterators default to an empty list, but an explicit None raises the TypeError Python
    // would raise.
    if (iterators.is_none()) throw mavrek::TypeError("'NoneType' object is not iterable");
    IteratorMap local = current_iterators;
    std::vector<std::string> clauses;
    // Clauses are chained in order, and each range sees the iterators bound before it, as in the
    // forall loops.
    for (const Value& entry : iterators.iterate()) {
      const std::string name = text_of(_req(entry, "iterator"));
      const std::string range = _forall_range_expr(_req(entry, "range"), local);
      const std::string script = _script_name(name);
      clauses.push_back("for " + script + " in " + range);
      local.set(name, script);
    }
    // The body and the filter stand inside the generator that binds the
    // sum's iterators.
    const Value body_node = node.get("expression");
    const std::string body = _emit_index_condition(body_node, local);
    std::string guard;
    const Value idxc = node.get("index_constraint");
    if (!idxc.is_none()) guard = " if " + _emit_index_condition(idxc, local);
    // A truth-valued body counts the terms that hold; any other body is
    // summed as the value it is (sum(j in J) d[j] adds the data).
    const Value& inner = strip_parens(body_node);
    const bool truth_valued = is_type(inner, ast::kNot) || is_type(inner, ast::kAnd) || is_type(inner, ast::kOr) ||
                              is_type(inner, ast::kBooleanLiteral) || is_comparison_with_neq(inner);
    if (!truth_valued) return "sum((" + body + ") " + join(clauses, " ") + guard + ")";
    // For example, `sum(j in J) (d[j] > 0)` becomes `sum((1 if (...) else 0) for j in ...)`, which
    // counts the j that satisfy the condition.
    return "sum((1 if (" + body + ") else 0) " + join(clauses, " ") + guard + ")";
  }
  // Any other node, such as a plain data expression, is written by _traverse_expression with its
  // third argument set to true.
  return _traverse_expression(node, current_iterators, true);
}

}  // namespace milp_emitter
