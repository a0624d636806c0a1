// Bounds and reification: variable bounds gathered from simple constraints,
// interval bounds of linear expressions, big-M constants, and comparisons
// turned into binary indicators (inline, or pre-built over the variables of
// enclosing sums).
#include <algorithm>
#include <cmath>
#include <sstream>

#include "milp_emitter/gurobi_code_generator.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

namespace {

// A number node's value as a double; nothing when it is not a number.
std::optional<double> number_value(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  if (v.is_number()) return v.as_float();
  if (v.is_str()) {
    const std::string& s = v.as_str();
    if (s.empty()) return std::nullopt;
    try {
      std::size_t used = 0;
      double d = std::stod(s, &used);
      while (used < s.size() && std::isspace(static_cast<unsigned char>(s[used]))) ++used;
      if (used == s.size()) return d;
    } catch (const std::exception&) {}
  }
  return std::nullopt;
}

std::string num(double d) { return GurobiCodeGenerator::_literal(Value(d)); }

}  // namespace

// ---------------------------------------------------------------------------
// Checkpoints
// ---------------------------------------------------------------------------

GurobiCodeGenerator::GeneratorCheckpoint GurobiCodeGenerator::_checkpoint() const {
  GeneratorCheckpoint cp;
  cp.line_count = gurobi_code_lines.size();
  cp.indent_level = indent_level;
  cp.label = _active_label_name_expr;
  cp.active = _active_iterator_ranges;
  cp.loop_depth = _materialized_loop_depth;
  cp.loop_context = _loop_context;
  cp.sum_cmp_counter = _sum_cmp_counter;
  cp.cmp_expr_counter = _comparison_expr_counter;
  cp.eq_side_counter = _reify_eq_counter;
  cp.had_sum_meta = _comparison_sum_meta.has_value();
  cp.had_key_map = _comparison_sum_key_map.has_value();
  cp.registrations = _sum_registration_log.size();
  return cp;
}

void GurobiCodeGenerator::_rollback(const GeneratorCheckpoint& cp) {
  if (gurobi_code_lines.size() > cp.line_count) gurobi_code_lines.resize(cp.line_count);
  indent_level = cp.indent_level;
  _active_label_name_expr = cp.label;
  _active_iterator_ranges = cp.active;
  _materialized_loop_depth = cp.loop_depth;
  _loop_context = cp.loop_context;
  _sum_cmp_counter = cp.sum_cmp_counter;
  _comparison_expr_counter = cp.cmp_expr_counter;
  _reify_eq_counter = cp.eq_side_counter;
  while (_sum_registration_log.size() > cp.registrations) {
    SumRegistration r = std::move(_sum_registration_log.back());
    _sum_registration_log.pop_back();
    if (r.node.is_none()) {
      if (r.previous) (*_comparison_sum_key_map)[r.key] = r.previous;
      else _comparison_sum_key_map->erase(r.key);
    } else {
      if (r.previous) (*_comparison_sum_meta)[r.node] = r.previous;
      else _comparison_sum_meta->erase(r.node);
    }
  }
  if (!cp.had_sum_meta) _comparison_sum_meta.reset();
  if (!cp.had_key_map) _comparison_sum_key_map.reset();
}

void GurobiCodeGenerator::_register_comparison_sum(const Value& sum_node, const std::optional<std::string>& key,
                                                   const ComparisonSumMetaPtr& meta) {
  if (!_comparison_sum_meta) _comparison_sum_meta.emplace();
  ComparisonSumMetaPtr& by_node = (*_comparison_sum_meta)[sum_node];
  _sum_registration_log.push_back({sum_node, {}, by_node});
  by_node = meta;
  if (key) {
    if (!_comparison_sum_key_map) _comparison_sum_key_map.emplace();
    ComparisonSumMetaPtr& by_key = (*_comparison_sum_key_map)[*key];
    _sum_registration_log.push_back({Value(), *key, by_key});
    by_key = meta;
  }
}

// ---------------------------------------------------------------------------
// Variable bounds from simple constraints
// ---------------------------------------------------------------------------

namespace {

// The range text a declaration dimension runs over, in the form loop ranges
// take, or nothing when it cannot be told.
std::optional<std::string> dimension_range_text(GurobiCodeGenerator& g, const Value& dim) {
  try {
    const std::string t = type_of(dim);
    if (t == "range_index") {
      return "range(" + g._traverse_expression(dim["start"], {}, true) + ", " +
             g._traverse_expression(dim["end"], {}, true) + " + 1)";
    }
    if (t == "named_range_dimension" || t == "named_set_dimension") {
      Value fake =
          Value::map({{"type", t == "named_set_dimension" ? "named_set" : "named_range"}, {"name", dim["name"]}});
      return g._forall_range_expr(fake, {});
    }
  } catch (const std::exception&) {}
  return std::nullopt;
}

}  // namespace

void GurobiCodeGenerator::_collect_variable_bounds(const Value& constraints) {
  if (!_collected_lbs) {
    _collected_lbs.emplace();
    _collected_ubs.emplace();
  }
  auto record = [this](const std::string& base, const std::string& op, double val) {
    if (op == ">=" || op == "==") {
      auto it = _collected_lbs->find(base);
      if (it == _collected_lbs->end() || val < it->second) (*_collected_lbs)[base] = val;
    }
    if (op == "<=" || op == "==") {
      auto it = _collected_ubs->find(base);
      if (it == _collected_ubs->end() || val > it->second) (*_collected_ubs)[base] = val;
    }
  };

  // A bound is taken only from a comparison that holds for every element of
  // the variable: a scalar variable compared at the top level, or an indexed
  // variable subscripted by exactly the iterators of the unfiltered foralls
  // around it, whose ranges are the variable's own dimensions.
  struct Loop {
    std::string name;
    std::optional<std::string> range;
  };
  std::function<void(const Value&, const std::vector<Loop>&)> walk;

  auto covers_whole_index = [this](const Value& var_node, const std::vector<Loop>& loops) {
    const Value* dims = var_node.find("dimensions");
    if (!dims || !dims->is_list() || dims->size() != loops.size() || loops.empty()) return false;
    Value decl = _find_declaration_by_name(var_node.get("name"));
    if (!decl.is_map()) return false;
    Value decl_dims = decl.get("dimensions");
    if (!decl_dims.is_list() || decl_dims.size() != loops.size()) return false;
    std::vector<bool> used(loops.size(), false);
    for (std::size_t k = 0; k < loops.size(); ++k) {
      const Value& d = (*dims)[static_cast<std::int64_t>(k)];
      const std::string t = type_of(d);
      std::string id;
      if (t == "name_reference_index") {
        id = text_of(d.get("name"));
      } else if (t == "name") {
        id = text_of(d.get("value"));
      } else {
        return false;
      }
      std::size_t which = loops.size();
      for (std::size_t j = 0; j < loops.size(); ++j)
        if (loops[j].name == id) which = j;
      if (which == loops.size() || used[which] || !loops[which].range) return false;
      used[which] = true;
      auto dim_text = dimension_range_text(*this, decl_dims[static_cast<std::int64_t>(k)]);
      if (!dim_text || *dim_text != *loops[which].range) return false;
    }
    return true;
  };

  walk = [&](const Value& node, const std::vector<Loop>& loops) {
    if (!node.is_map()) return;
    const std::string t = type_of(node);
    if (t == "constraint") {
      const std::string op = text_of(node.get("op"));
      if (op != ">=" && op != "<=" && op != "==") return;
      Value left = node.get("left"), right = node.get("right");
      if (!left.is_map() || !right.is_map()) return;
      Value var_node, num_node;
      std::string oriented = op;
      const std::string lt = type_of(left), rt = type_of(right);
      if (rt == "number" && (lt == "name" || lt == "indexed_name")) {
        var_node = left;
        num_node = right;
      } else if (lt == "number" && (rt == "name" || rt == "indexed_name")) {
        var_node = right;
        num_node = left;
        oriented = op == ">=" ? "<=" : op == "<=" ? ">=" : "==";
      } else {
        return;
      }
      auto v = number_value(num_node.get("value"));
      if (!v) return;
      if (is_type(var_node, "name")) {
        if (!loops.empty()) return;
        record(text_of(var_node.get("value")), oriented, *v);
      } else if (covers_whole_index(var_node, loops)) {
        record(text_of(var_node.get("name")), oriented, *v);
      }
      return;
    }
    if (t == "forall_constraint") {
      const Value* filter = node.find("index_constraint");
      if (filter && !filter->is_none()) return;  // the filter may drop elements
      std::vector<Loop> inner = loops;
      IteratorMap map;
      for (const Loop& l : loops) map.set(l.name, l.name);
      const Value iterators = node.get("iterators");
      if (!iterators.is_list()) return;
      for (const Value& it : iterators.items()) {
        if (!it.is_map()) return;
        Loop l{text_of(it.get("iterator")), std::nullopt};
        try {
          l.range = _forall_range_expr(it["range"], map);
        } catch (const std::exception&) {}
        map.set(l.name, l.name);
        inner.push_back(l);
      }
      if (const Value* c = node.find("constraint")) {
        walk(*c, inner);
      } else if (const Value* cs = node.find("constraints")) {
        if (cs->is_list())
          for (const Value& c2 : cs->items()) walk(c2, inner);
      }
    }
  };

  for (const Value& c : constraints.iterate()) walk(c, {});
}

GurobiCodeGenerator::LinearBounds GurobiCodeGenerator::_var_bounds_safe(const Value& var_node) const {
  if (!var_node.is_map()) return {};
  const std::string t = type_of(var_node);
  Value decl;
  if (t == "name") decl = _find_declaration_by_name(var_node.get("value"));
  else if (t == "indexed_name") decl = _find_declaration_by_name(var_node.get("name"));
  else return {};
  if (!decl.is_map() || decl.empty()) return {};
  const Value vt = decl.get("var_type");
  const std::string var_type = vt.is_str() ? vt.as_str() : std::string();
  if (var_type == "boolean") return {0.0, 1.0};
  if (var_type == "int+" || var_type == "float+") return {0.0, std::nullopt};
  return {};
}

std::optional<GurobiCodeGenerator::LinearBounds> GurobiCodeGenerator::_linear_bounds_safe(const Value& node) const {
  auto variable_rule = [this](const Value& n) -> LinearBounds {
    const std::string base = is_type(n, "name") ? text_of(n.get("value")) : text_of(n.get("name"));
    LinearBounds b = _var_bounds_safe(n);
    if (_collected_lbs) {
      auto lo = _collected_lbs->find(base);
      if (lo != _collected_lbs->end()) b.lower = b.lower ? std::max(*b.lower, lo->second) : lo->second;
      auto hi = _collected_ubs->find(base);
      if (hi != _collected_ubs->end()) b.upper = b.upper ? std::min(*b.upper, hi->second) : hi->second;
    }
    return b;
  };
  auto number_of = [](const Value& n) -> double {
    Value v = n.get("value", Value(0));
    auto d = number_value(v);
    if (!d) throw mavrek::ValueError("could not convert number value to float: " + v.repr());
    return *d;
  };

  std::function<std::optional<LinearBounds>(const Value&)> rec = [&](const Value& n) -> std::optional<LinearBounds> {
    if (!n.is_map()) return std::nullopt;
    const std::string t = type_of(n);
    if (t == "name" || t == "indexed_name") return variable_rule(n);
    if (t == "number") {
      double v = number_of(n);
      return LinearBounds{v, v};
    }
    if (t == "binop") {
      auto lb = rec(n.get("left"));
      auto rb = rec(n.get("right"));
      if (!lb || !rb) return std::nullopt;
      const std::string op = text_of(n.get("op"));
      if (op == "+" || op == "-") {
        if (!lb->complete() || !rb->complete()) return LinearBounds{};
        if (op == "+") return LinearBounds{*lb->lower + *rb->lower, *lb->upper + *rb->upper};
        return LinearBounds{*lb->lower - *rb->upper, *lb->upper - *rb->lower};
      }
      if (op == "*") {
        double coef;
        LinearBounds base;
        if (is_type(n.get("left"), "number")) {
          coef = number_of(n.get("left"));
          base = *rb;
        } else if (is_type(n.get("right"), "number")) {
          coef = number_of(n.get("right"));
          base = *lb;
        } else {
          return std::nullopt;
        }
        if (!base.complete()) return LinearBounds{};
        if (coef >= 0) return LinearBounds{coef * *base.lower, coef * *base.upper};
        return LinearBounds{coef * *base.upper, coef * *base.lower};
      }
      return std::nullopt;
    }
    if (t == "sum") {
      auto inner = rec(n.get("expression"));
      if (!inner) return std::nullopt;
      if (!inner->complete()) return LinearBounds{};
      double card = 1;
      for (const Value& it : n.get("iterators", Value::list()).iterate()) {
        const Value& rng = it["range"];
        if (!is_type(rng, "range_specifier")) return LinearBounds{};
        const Value& s = rng["start"];
        if (!is_type(s, "number")) return LinearBounds{};
        const Value& e = rng["end"];
        if (!is_type(e, "number")) return LinearBounds{};
        auto a = number_value(s.get("value", Value(0)));
        auto b = number_value(e.get("value", Value(0)));
        if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) return LinearBounds{};
        double ai = std::trunc(*a), bi = std::trunc(*b);
        if (bi < ai) return LinearBounds{};
        card *= (bi - ai + 1);
      }
      double lo = *inner->lower * card, hi = *inner->upper * card;
      const Value* filter = n.find("index_constraint");
      if (filter && !filter->is_none()) {
        // Terms the filter drops count as 0.
        lo = std::min(0.0, lo);
        hi = std::max(0.0, hi);
      }
      return LinearBounds{lo, hi};
    }
    return std::nullopt;
  };

  if ((is_type(node, "name") || is_type(node, "indexed_name")) && _collected_lbs) {
    LinearBounds b = variable_rule(node);
    if (b.lower || b.upper) return b;
  }
  return rec(node);
}

// ---------------------------------------------------------------------------
// Big-M reification
// ---------------------------------------------------------------------------

double GurobiCodeGenerator::_reify_big_m(const Value& left_node, const Value& right_node) const {
  auto lb = _linear_bounds_safe(left_node);
  auto rb = _linear_bounds_safe(right_node);
  if (!lb || !rb || !lb->complete() || !rb->complete()) return kBigMFallback;
  const double diff_lower = *lb->lower - *rb->upper;
  const double diff_upper = *lb->upper - *rb->lower;
  // The allowance EPS keeps the bound values themselves feasible in the
  // relaxed lines (L - R up to diff_upper against -EPS + M, and so on).
  return std::max(std::max(std::abs(diff_lower), std::abs(diff_upper)) + EPS, 1e-09);
}

std::string GurobiCodeGenerator::_emit_reify_comparison(const Value& left_node, const Value& right_node,
                                                        const std::string& left_expr, const std::string& right_expr,
                                                        const std::string& op, const std::string& aux_sym) {
  const double big_m = _reify_big_m(left_node, right_node);
  const std::string M = num(big_m), E = num(EPS), T = num(EQ_TOL);
  const std::string& L = left_expr;
  const std::string& R = right_expr;
  const std::string& b = aux_sym;
  std::vector<std::string> lines;
  lines.push_back("# Reify (" + L + " " + op + " " + R + ") -> " + b + " with M=" + M);
  auto line = [&](const std::string& body, const std::string& suffix) {
    lines.push_back("model.addConstr(" + body + ", name=" + _format_name_expr("aux", suffix + b) + " )");
  };
  const std::string d = L + " - " + R;
  const std::string rd = R + " - " + L;
  if (op == ">=") {
    line(d + " >= 0 - " + M + " * (1 - " + b + ")", "_reify_ge1_");
    line(d + " <= -" + E + " + " + M + " * " + b, "_reify_ge2_");
  } else if (op == ">") {
    line(d + " >= " + E + " - " + M + " * (1 - " + b + ")", "_reify_gt1_");
    line(d + " <= 0 + " + M + " * " + b, "_reify_gt2_");
  } else if (op == "<=") {
    line(d + " <= 0 + " + M + " * (1 - " + b + ")", "_reify_le1_");
    line(d + " >= " + E + " - " + M + " * " + b, "_reify_le2_");
  } else if (op == "<") {
    line(d + " <= -" + E + " + " + M + " * (1 - " + b + ")", "_reify_lt1_");
    line(d + " >= 0 - " + M + " * " + b, "_reify_lt2_");
  } else if (op == "==") {
    line(d + " <= " + T + " + " + M + " * (1 - " + b + ")", "_reify_eq1_");
    line(rd + " <= " + T + " + " + M + " * (1 - " + b + ")", "_reify_eq2_");
    line(d + " >= -" + T + " - " + M + " * (1 - " + b + ")", "_reify_eq3_");
    line(rd + " >= -" + T + " - " + M + " * (1 - " + b + ")", "_reify_eq4_");
    // Indicator 0 must make the sides differ: L - R >= EPS (side 1) or
    // L - R <= -EPS (side 0), chosen by one more binary.
    const std::string side = _aux_name("_cmp_eq_side_" + std::to_string(++_reify_eq_counter));
    lines.push_back(side + " = model.addVar(vtype=GRB.BINARY)");
    line(d + " >= " + E + " - " + M + " * " + b + " - " + M + " * (1 - " + side + ")", "_reify_eq5_");
    line(d + " <= -" + E + " + " + M + " * " + b + " + " + M + " * " + side, "_reify_eq6_");
  } else {
    line(b + " == 0", "_reify_unk_");
  }
  return join(lines, "\n");
}

// ---------------------------------------------------------------------------
// Scope of auxiliaries
// ---------------------------------------------------------------------------

GurobiCodeGenerator::LoopScope GurobiCodeGenerator::_active_scope_iterators(
    const IteratorMap& current_iterators, const std::vector<std::string>& local_loop_vars) const {
  LoopScope scope;
  if (!_active_iterator_ranges) return scope;
  // A sum's filter guards the scope loops only when all of that sum's
  // variables are among them (a shadowed variable would leave it unbound).
  std::vector<int> filtered_sums;
  for (const ActiveIterator& a : *_active_iterator_ranges) {
    if (a.from_sum && (std::find(local_loop_vars.begin(), local_loop_vars.end(), a.name) != local_loop_vars.end() ||
                       !current_iterators.contains(a.name)))
      filtered_sums.push_back(a.sum_id);
  }
  for (const ActiveIterator& a : *_active_iterator_ranges) {
    // Variables of script loops are bound where the auxiliary is written.
    if (!a.from_sum) continue;
    if (std::find(local_loop_vars.begin(), local_loop_vars.end(), a.name) != local_loop_vars.end()) continue;
    const std::string* script = current_iterators.find(a.name);
    if (!script) continue;
    scope.vars.push_back(a.name);
    scope.script_vars.push_back(*script);
    scope.ranges.push_back(a.range);
    if (a.filter && std::find(filtered_sums.begin(), filtered_sums.end(), a.sum_id) == filtered_sums.end()) {
      filtered_sums.push_back(a.sum_id);
      scope.filters.push_back(*a.filter);
    }
  }
  return scope;
}

std::string GurobiCodeGenerator::_format_scope_key_expr(const std::vector<std::string>& scope_vars,
                                                        const IteratorMap& current_iterators) const {
  std::vector<std::string> parts;
  for (const std::string& v : scope_vars) {
    const std::string* s = current_iterators.find(v);
    parts.push_back(s ? *s : v);
  }
  if (parts.size() == 1) return "(" + parts[0] + ",)";
  return "(" + join(parts, ", ") + ")";
}

int GurobiCodeGenerator::_open_scope_loops(const LoopScope& scope) {
  int depth = _open_loop(_construct_loop_header(scope.script_vars, scope.ranges));
  for (const std::string& f : scope.filters) {
    _add_code_line("if " + f + ":");
    ++indent_level;
    ++depth;
  }
  return depth;
}

void GurobiCodeGenerator::_enter_script_loops(const std::vector<std::string>& names) {
  std::vector<ActiveIterator> active = _active_iterator_ranges.value_or(std::vector<ActiveIterator>{});
  for (ActiveIterator& a : active) {
    if (std::find(names.begin(), names.end(), a.name) != names.end()) {
      a.from_sum = false;
      a.filter.reset();
    }
  }
  _active_iterator_ranges = std::move(active);
  _loop_context = ++_loop_context_counter;
}

std::pair<std::string, std::optional<std::string>> GurobiCodeGenerator::_comparison_sum_accessors(
    const ComparisonSumMeta& meta, const IteratorMap& current_iterators) const {
  if (meta.scope_vars.empty()) return {meta.list_name, meta.len_var};
  const std::string key = _format_scope_key_expr(meta.scope_vars, current_iterators);
  std::optional<std::string> len;
  if (meta.len_name && !meta.len_name->empty()) len = *meta.len_name + "[" + key + "]";
  return {meta.list_name + "[" + key + "]", len};
}

// ---------------------------------------------------------------------------
// Comparisons used as values
// ---------------------------------------------------------------------------

std::string GurobiCodeGenerator::_reify_scoped_comparison(const Value& comp_node,
                                                          const IteratorMap& current_iterators) {
  Value node = _unwrap_paren(comp_node);
  if (!_is_comparison(node)) return _traverse_expression(node, current_iterators);
  // A side that is itself a truth value (a comparison, !, &&, ||) has no
  // linear form for the big-M rows.
  for (const char* side : {"left", "right"}) {
    const Value s = _unwrap_paren(node.get(side));
    if (is_comparison_with_neq(s) || is_type(s, "not") || is_type(s, "and") || is_type(s, "or")) {
      throw mavrek::ValueError(
          "A comparison whose side is itself a condition (e.g. (x == 3) == false or (x >= 1) == (y >= 1)) "
          "cannot be used as a value here; state it as a constraint of its own, or tie each condition to a "
          "boolean variable and compare those.");
    }
  }
  if (!_expr_depends_on_decision_var(node)) {
    return "(1 if (" + _emit_index_condition(node, current_iterators) + ") else 0)";
  }
  const GeneratorCheckpoint cp = _checkpoint();
  try {
    _comparison_expr_counter = _comparison_expr_counter.value_or(0) + 1;
    const std::string aux_name = _aux_name("_cmp_expr_" + std::to_string(*_comparison_expr_counter));
    const Value& left_node = node["left"];
    const Value& right_node = node["right"];
    const std::string op = text_of(node["op"]);
    const LoopScope scope = _active_scope_iterators(current_iterators);

    if (scope.empty()) {
      _add_code_line(aux_name + " = model.addVar(vtype=GRB.BINARY)");
      const std::string left_expr = _traverse_expression(left_node, current_iterators);
      const std::string right_expr = _traverse_expression(right_node, current_iterators);
      for (const std::string& l :
           split_lines(_emit_reify_comparison(left_node, right_node, left_expr, right_expr, op, aux_name)))
        _add_code_line(l);
      return aux_name;
    }

    // Pre-built: the comparison depends on variables that only a sum's
    // generator expression binds, so one binary per combination is made
    // ahead of the caller's line, in loops of their own.
    const int start_level = indent_level;
    const auto saved_active = _active_iterator_ranges;
    const int saved_context = _loop_context;
    _add_code_line(aux_name + " = {}");
    _open_scope_loops(scope);
    IteratorMap scope_iterators = current_iterators;
    for (std::size_t k = 0; k < scope.vars.size(); ++k) scope_iterators.set(scope.vars[k], scope.script_vars[k]);
    const std::string aux_ref = aux_name + "[" + _format_scope_key_expr(scope.vars, scope_iterators) + "]";
    _add_code_line(aux_ref + " = model.addVar(vtype=GRB.BINARY)");
    _enter_script_loops(scope.vars);
    const std::string left_expr = _traverse_expression(left_node, scope_iterators);
    const std::string right_expr = _traverse_expression(right_node, scope_iterators);
    for (const std::string& l :
         split_lines(_emit_reify_comparison(left_node, right_node, left_expr, right_expr, op, aux_ref)))
      _add_code_line(l);
    _active_iterator_ranges = saved_active;
    _loop_context = saved_context;
    indent_level = start_level;
    return aux_name + "[" + _format_scope_key_expr(scope.vars, current_iterators) + "]";
  } catch (...) {
    _rollback(cp);
    throw;
  }
}

}  // namespace milp_emitter
