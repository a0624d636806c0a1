// Bounds and reification: variable bounds gathered from simple constraints,
// interval bounds of linear expressions, big-M constants, and comparisons
// turned into binary indicators (inline, or pre-built over the variables of
// enclosing sums).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "milp_emitter/gurobi_code_generator.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

namespace {

// A number node's value as a double; nothing when it is not a number.
std::optional<double> number_value(const Value& v) {
  // Bools count as 1.0 and 0.0, numbers convert directly, and text converts only when the whole of
  // it reads as one number: std::stod skips leading spaces, the loop below skips trailing ones, so
  // " 2.5 " gives 2.5 while "2.5x" gives nothing.
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  if (v.is_number()) return v.as_float();
  if (v.is_str()) {
    const std::string& s = v.as_str();
    // An empty text has no number.
    if (s.empty()) return std::nullopt;
    try {
      std::size_t used = 0;
      // std::stod throws on text that does not start with a number or is out of range; the catch
      // below turns that into no value.
      double d = std::stod(s, &used);
      while (used < s.size() && std::isspace(static_cast<unsigned char>(s[used]))) ++used;
      // Only a fully consumed text counts; any leftover character makes the result empty.
      if (used == s.size()) return d;
    } catch (const std::exception&) {}
  }
  return std::nullopt;
}

// Writes a double the way the generator writes any literal; used for M, EPS and EQ_TOL in the
// reification rows.
std::string num(double d) { return GurobiCodeGenerator::_literal(Value(d)); }

using Interval = GurobiCodeGenerator::LinearBounds;

// Widens [lo, hi] by every value of a data item (lists, tuples and map
// values walked through); false when one of them is not a number.
bool widen_by_values(const Value& v, double& lo, double& hi, int depth = 0) {
  // Nesting deeper than 64 levels is treated like a non-number, so the item gives no interval.
  if (depth > 64) return false;
  if (v.is_number() || v.is_bool()) {
    const double d = v.as_float();
    // An infinite or NaN value makes the whole item unusable as an interval.
    if (!std::isfinite(d)) return false;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
    return true;
  }
  // Every item of a list or tuple must widen the interval; an empty one returns true with lo and
  // hi untouched, which callers catch through lo > hi.
  if (v.is_sequence()) {
    for (const Value& item : v.items())
      if (!widen_by_values(item, lo, hi, depth + 1)) return false;
    return true;
  }
  if (v.is_map()) {
    for (const auto& entry : v.entries())
      if (!widen_by_values(entry.second, lo, hi, depth + 1)) return false;
    return true;
  }
  // Text, none and any other kind of value is not a number.
  return false;
}

// The product of two complete intervals.
Interval times(const Interval& a, const Interval& b) {
  // Multiplication is monotone in each factor, so the extremes are among the four corner products:
  // [-2, 3] * [1, 4] has corners -2, -8, 3, 12 and gives [-8, 12]. Both intervals must have both
  // ends set.
  const double c[] = {*a.lower * *b.lower, *a.lower * *b.upper, *a.upper * *b.lower, *a.upper * *b.upper};
  return {*std::min_element(std::begin(c), std::end(c)), *std::max_element(std::begin(c), std::end(c))};
}

}  // namespace

// Finds the interval of an expression built only from data, constants and loop iterators; any
// decision variable, unknown name or unsupported operator gives nothing. A result, when present,
// has both ends set.
std::optional<GurobiCodeGenerator::LinearBounds> GurobiCodeGenerator::_data_interval(const Value& node) const {
  const std::string t = type_of(node);
  if (t == ast::kParenthesizedExpression) return _data_interval(node.get("expression"));
  // Negation swaps the ends: [1, 3] becomes [-3, -1].
  if (t == ast::kUminus) {
    auto v = _data_interval(node.get("value"));
    if (!v) return std::nullopt;
    return LinearBounds{-*v->upper, -*v->lower};
  }
  // Scopes are searched from the innermost outward, so an inner iterator shadows an outer one of
  // the same name; a matching iterator returns its range interval even when that is empty, without
  // falling back to a constant lookup.
  if (t == ast::kName) {
    // An iterator of an enclosing loop takes the values of its range.
    const std::string name = text_of(node.get("value"));
    for (auto it = _iterator_ranges_in_scope.rbegin(); it != _iterator_ranges_in_scope.rend(); ++it)
      if (it->first == name) return it->second;
  }
  // A name that is not an iterator in scope must resolve to a finite constant with no iterators
  // bound.
  if (t == ast::kNumber || t == ast::kName) {
    auto v = _try_constant_value(node, IteratorMap{});
    if (!v) return std::nullopt;
    const double d = v->as_float();
    if (!std::isfinite(d)) return std::nullopt;
    return LinearBounds{d, d};
  }
  // A name in gurobi_var_map is a decision variable and has no data interval.
  if (t == ast::kIndexedName) {
    const Value name = node.get("name");
    if (!name.is_str() || gurobi_var_map.count(name.as_str())) return std::nullopt;
    const Value* item = data_dict.find(name);
    if (!item) return std::nullopt;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // The interval spans every value of the data item, whatever the subscript: a cost item of [3,
    // 7, 5] gives [3, 7]. An empty item leaves lo at +inf and hi at -inf, so lo > hi rejects it.
    if (!widen_by_values(*item, lo, hi) || lo > hi) return std::nullopt;
    return LinearBounds{lo, hi};
  }
  if (t == ast::kBinop) {
    const std::string op = text_of(node.get("op"));
    if (op != "+" && op != "-" && op != "*") {
      // Other operators (div, mod, /) only when the whole value is known.
      auto v = _try_constant_value(node, IteratorMap{});
      if (!v || !std::isfinite(v->as_float())) return std::nullopt;
      return LinearBounds{v->as_float(), v->as_float()};
    }
    // Both operands must have data intervals, or the whole expression has none.
    auto l = _data_interval(node.get("left"));
    if (!l) return std::nullopt;
    auto r = _data_interval(node.get("right"));
    if (!r) return std::nullopt;
    if (op == "+") return LinearBounds{*l->lower + *r->lower, *l->upper + *r->upper};
    // The difference takes the left's low minus the right's high and the reverse: [1, 2] - [0, 5]
    // gives [-4, 2].
    if (op == "-") return LinearBounds{*l->lower - *r->upper, *l->upper - *r->lower};
    return times(*l, *r);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Checkpoints
// ---------------------------------------------------------------------------

GurobiCodeGenerator::GeneratorCheckpoint GurobiCodeGenerator::_checkpoint() const {
  // Records the output length, the indentation, the scope and loop state, the counters and the
  // length of the registration log, so a failed emission can be undone by _rollback.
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
  // Only the log position is kept; the registrations after it are undone entry by entry.
  cp.registrations = _sum_registration_log.size();
  return cp;
}

// Undoes everything done since the checkpoint: emitted lines are cut back, scalar state and
// counters restored, and comparison-sum registrations unwound.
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
  // The log is unwound newest first, so when one key was registered twice, the earliest entry's
  // previous value is the one left in place.
  while (_sum_registration_log.size() > cp.registrations) {
    SumRegistration r = std::move(_sum_registration_log.back());
    _sum_registration_log.pop_back();
    // An entry with a none node belongs to the key map; any other belongs to the node map. A null
    // previous value means the entry did not exist and is erased.
    if (r.node.is_none()) {
      if (r.previous) (*_comparison_sum_key_map)[r.key] = r.previous;
      else _comparison_sum_key_map->erase(r.key);
    } else {
      if (r.previous) (*_comparison_sum_meta)[r.node] = r.previous;
      else _comparison_sum_meta->erase(r.node);
    }
  }
  // A map that did not exist at the checkpoint is dropped entirely, not just emptied.
  if (!cp.had_sum_meta) _comparison_sum_meta.reset();
  if (!cp.had_key_map) _comparison_sum_key_map.reset();
}

// Registers a comparison-sum's metadata under its node and, when a key is given, under that key,
// logging each overwritten value for _rollback.
void GurobiCodeGenerator::_register_comparison_sum(const Value& sum_node, const std::optional<std::string>& key,
                                                   const ComparisonSumMetaPtr& meta) {
  if (!_comparison_sum_meta) _comparison_sum_meta.emplace();
  // operator[] creates an empty entry when the node is new; that empty value is what the log
  // keeps, so rollback erases rather than restores it.
  ComparisonSumMetaPtr& by_node = (*_comparison_sum_meta)[sum_node];
  _sum_registration_log.push_back({sum_node, {}, by_node});
  by_node = meta;
  if (key) {
    if (!_comparison_sum_key_map) _comparison_sum_key_map.emplace();
    ComparisonSumMetaPtr& by_key = (*_comparison_sum_key_map)[*key];
    // A none node in the log marks the entry as one of the key map.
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
  // The text must be written exactly as _forall_range_expr writes a loop's range, because
  // covers_whole_index compares the two as strings.
  try {
    const std::string t = type_of(dim);
    if (t == ast::kRangeIndex) {
      // An inclusive start..end dimension becomes a Python range with end + 1.
      return "range(" + g._traverse_expression(dim["start"], {}, true) + ", " +
             g._traverse_expression(dim["end"], {}, true) + " + 1)";
    }
    if (t == ast::kNamedRangeDimension || t == ast::kNamedSetDimension) {
      // A named dimension is turned into a named-set or named-range node so that the loop-range
      // writer produces its text the same way a forall over it would.
      Value fake = Value::map(
          {{"type", t == ast::kNamedSetDimension ? ast::kNamedSet : ast::kNamedRange}, {"name", dim["name"]}});
      return g._forall_range_expr(fake, {});
    }
  } catch (const std::exception&) {}
  // Any failure to write the text leaves the dimension without one, which makes covers_whole_index
  // reject it.
  return std::nullopt;
}

}  // namespace

// Walks the constraints for <=, >= and == rows, notes the foralls around each, then reads the rows
// repeatedly to derive bounds into _collected_lbs and _collected_ubs. Both maps are created
// together on the first call and kept afterwards, so later calls only add or tighten bounds.
void GurobiCodeGenerator::_collect_variable_bounds(const Value& constraints) {
  if (!_collected_lbs) {
    _collected_lbs.emplace();
    _collected_ubs.emplace();
  }

  // A bound is taken only from a row that holds for every element of the
  // variable: a scalar variable in a row at the top level or inside
  // unfiltered foralls that surely run, or an indexed variable subscripted
  // by exactly the iterators of the unfiltered foralls around it, whose
  // ranges are the variable's own dimensions.
  struct Loop {
    std::string name;
    std::optional<std::string> range;
    bool nonempty = false;  // the data show it runs at least once
  };
  struct Row {
    // The constraint itself.
    Value node;
    // The enclosing unfiltered foralls, outermost first.
    std::vector<Loop> loops;
    // The enclosing iterators' intervals, which the row's data sides read.
    std::vector<std::pair<std::string, std::optional<LinearBounds>>> iterators;
  };
  std::vector<Row> rows;

  // True only when each subscript of the variable is a plain iterator name, each loop's iterator
  // is used once, and each iterator's range text equals the declared dimension's. x[i, j] under
  // forall(i in 1..n, j in 1..m) with x declared over 1..n, 1..m passes; x[i, i] fails through
  // used, and x[i + 1] fails as not a name.
  auto covers_whole_index = [this](const Value& var_node, const std::vector<Loop>& loops) {
    const Value* dims = var_node.find("dimensions");
    // The number of subscripts, loops and declared dimensions must all agree; no loops at all is
    // the scalar case, handled by the caller.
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
      if (t == ast::kNameReferenceIndex) {
        id = text_of(d.get("name"));
      } else if (t == ast::kName) {
        id = text_of(d.get("value"));
      } else {
        return false;
      }
      // loops.size() stands for not found; with repeated names the innermost matching loop wins.
      std::size_t which = loops.size();
      for (std::size_t j = 0; j < loops.size(); ++j)
        if (loops[j].name == id) which = j;
      // A loop whose range text could not be written can never match a dimension.
      if (which == loops.size() || used[which] || !loops[which].range) return false;
      used[which] = true;
      auto dim_text = dimension_range_text(*this, decl_dims[static_cast<std::int64_t>(k)]);
      if (!dim_text || *dim_text != *loops[which].range) return false;
    }
    return true;
  };

  // A std::function so the walk can call itself for nested foralls.
  std::function<void(const Value&, const std::vector<Loop>&)> walk = [&](const Value& node,
                                                                         const std::vector<Loop>& loops) {
    if (!node.is_map()) return;
    const std::string t = type_of(node);
    if (t == ast::kConstraint) {
      const std::string op = text_of(node.get("op"));
      // The iterator intervals in scope right now are copied into the row so its data sides can be
      // read later with the same ranges.
      if (op == ">=" || op == "<=" || op == "==") rows.push_back({node, loops, _iterator_ranges_in_scope});
      // Any other node is skipped: only constraints and unfiltered foralls lead to rows.
      return;
    }
    if (t == ast::kForallConstraint) {
      const Value* filter = node.find("index_constraint");
      if (filter && !filter->is_none()) return;  // the filter may drop elements
      const Value iterators = node.get("iterators");
      if (!iterators.is_list()) return;
      std::vector<Loop> inner = loops;
      // Outer iterators map to their own names so a later range that reads an earlier iterator is
      // written by that name.
      IteratorMap map;
      for (const Loop& l : loops) map.set(l.name, l.name);
      for (const Value& it : iterators.items()) {
        if (!it.is_map()) return;
        // A loop counts as running only when its range size is a known constant above 0; an
        // unknown size counts as possibly empty.
        const auto size = _range_size(it.get("range"));
        Loop l{text_of(it.get("iterator")), std::nullopt, size && *size > 0};
        try {
          // A range that cannot be written leaves the loop without range text, so
          // covers_whole_index refuses it.
          l.range = _forall_range_expr(it["range"], map);
        } catch (const std::exception&) {}
        map.set(l.name, l.name);
        inner.push_back(l);
      }
      // Puts this forall's iterator intervals in scope, so the rows found inside record them.
      const IteratorRangeScope scope(*this, iterators);
      if (const Value* c = node.find("constraint")) {
        walk(*c, inner);
      } else if (const Value* cs = node.find("constraints")) {
        if (cs->is_list())
          for (const Value& c2 : cs->items()) walk(c2, inner);
      }
    }
  };
  for (const Value& c : constraints.iterate()) walk(c, {});

  // A bound found from one row may give another its bound (y == x + 0.5,
  // then z <= y): the rows are read again while they still tighten one, a
  // few times at most.
  const auto saved = _iterator_ranges_in_scope;
  // At most six passes; the loop stops as soon as a pass tightens nothing.
  for (int pass = 0; pass < 6; ++pass) {
    bool changed = false;
    for (const Row& row : rows) {
      // Each row is read with the iterator intervals captured when it was found.
      _iterator_ranges_in_scope = row.iterators;
      // A scalar variable takes a bound only when every enclosing loop surely runs; an indexed one
      // only when its subscripts cover its whole index.
      auto target = [&](const Value& var) -> std::optional<std::string> {
        if (is_type(var, ast::kName)) {
          for (const Loop& l : row.loops)
            if (!l.nonempty) return std::nullopt;
          return text_of(var.get("value"));
        }
        if (covers_whole_index(var, row.loops)) return text_of(var.get("name"));
        return std::nullopt;
      };
      // changed is written second so _bounds_from_row runs for every row even after one has
      // changed.
      changed = _bounds_from_row(row.node, target) || changed;
    }
    if (!changed) break;
  }
  // The scope found on entry is put back after the rows' own scopes were used.
  _iterator_ranges_in_scope = saved;
}

// Fills start and end from a literal range or from a named range's inline declaration, returning
// false (start and end untouched) for anything else.
bool GurobiCodeGenerator::_range_ends(const Value& range_node, Value& start, Value& end) const {
  if (is_type(range_node, ast::kRangeSpecifier)) {
    start = range_node.get("start");
    end = range_node.get("end");
    return true;
  }
  if (is_type(range_node, ast::kNamedRange)) {
    const Value decl = _find_declaration_by_name(range_node.get("name"), {ast::kRangeDeclarationInline});
    if (!decl.is_map()) return false;
    start = decl.get("start");
    end = decl.get("end");
    return true;
  }
  return false;
}

// Counts the whole numbers from start to end after truncating both ends: 1..5 gives 5, 5..1 gives
// 0, 1.7..4.2 gives 4 (1 to 4). Both ends must be finite constants, or there is no count.
std::optional<double> GurobiCodeGenerator::_range_size(const Value& range_node) const {
  Value start, end;
  if (!_range_ends(range_node, start, end)) return std::nullopt;
  auto a = _try_constant_value(start, IteratorMap{});
  auto b = _try_constant_value(end, IteratorMap{});
  if (!a || !b || !std::isfinite(a->as_float()) || !std::isfinite(b->as_float())) return std::nullopt;
  const double ai = std::trunc(a->as_float()), bi = std::trunc(b->as_float());
  // A reversed range is empty, not negative.
  return bi < ai ? 0.0 : bi - ai + 1;
}

// Finds the interval of the values an iterator takes over its range, for use by _data_interval
// when the iterator is read.
std::optional<GurobiCodeGenerator::LinearBounds> GurobiCodeGenerator::_range_interval(const Value& range_node) const {
  Value start, end;
  if (is_type(range_node, ast::kNamedSet)) {
    // A set of numbers from the data runs over its own values.
    const Value name = range_node.get("name");
    const Value* item = name.is_str() ? data_dict.find(name) : nullptr;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // A data set with a non-number value, or an empty one, has no interval.
    if (!item || !widen_by_values(*item, lo, hi) || lo > hi) return std::nullopt;
    return LinearBounds{lo, hi};
  }
  if (!_range_ends(range_node, start, end)) return std::nullopt;
  // Both ends must be expression nodes for their intervals to be computed.
  if (!start.is_map() || !end.is_map()) return std::nullopt;
  const auto a = _data_interval(start);
  const auto b = _data_interval(end);
  if (!a || !b) return std::nullopt;
  // The loop runs over whole numbers from its start to its end.
  const double lo = std::ceil(*a->lower), hi = std::floor(*b->upper);
  // With a start in [1.5, 3] and an end in [4, 6.2], the interval is [2, 6]; an end that can lie
  // below the start leaves no interval.
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return std::nullopt;
  return LinearBounds{lo, hi};
}

// Appends the intervals of the given iterators to the generator's scope list; size_ keeps the
// list's length on entry.
GurobiCodeGenerator::IteratorRangeScope::IteratorRangeScope(const GurobiCodeGenerator& gen, const Value& iterators)
    : gen_(gen), size_(gen._iterator_ranges_in_scope.size()) {
  // A non-list iterator field puts nothing in scope.
  if (!iterators.is_list()) return;
  for (const Value& it : iterators.items()) {
    // Entries that are not maps or have no string iterator name are skipped.
    if (!it.is_map()) continue;
    const Value name = it.get("iterator");
    if (!name.is_str()) continue;
    // Pushed one at a time: a later range may read an earlier iterator.
    gen_._iterator_ranges_in_scope.emplace_back(name.as_str(), gen_._range_interval(it.get("range")));
  }
}

namespace {

// Counts, per name, the terms of a row that read it (a term reading a name
// twice counts once).
void count_names(const Value& node, std::set<std::string>& seen, int depth = 0) {
  // Past 256 levels the walk stops, leaving deeper names uncounted.
  if (depth > 256) return;
  if (node.is_list()) {
    for (const Value& item : node.items()) count_names(item, seen, depth + 1);
    return;
  }
  if (!node.is_map()) return;
  const std::string t = type_of(node);
  // Plain names and the base names of indexed ones are collected, and the walk goes on into
  // children, so names inside subscripts count too; the set makes a term count once per name.
  if (t == ast::kName) seen.insert(text_of(node.get("value")));
  if (t == ast::kIndexedName) seen.insert(text_of(node.get("name")));
  for (const auto& entry : node.entries()) count_names(entry.second, seen, depth + 1);
}

}  // namespace

// Rewrites the row as left - right op 0, folds the data into one constant interval and keeps the
// rest as scaled terms, then bounds each variable term that is read nowhere else in the row from
// the extremes of the others. Returns true when any bound was new or tightened.
bool GurobiCodeGenerator::_bounds_from_row(const Value& row,
                                           const std::function<std::optional<std::string>(const Value&)>& target) {
  const std::string op = text_of(row.get("op"));
  if (op != "<=" && op != ">=" && op != "==") return false;
  // The row as  sum(coef * term) + constant  op  0: variables (which may
  // take a bound), other expressions (bounded by what is known of them),
  // and the data folded into one interval.
  struct Term {
    // The sign and scale the term takes in left - right.
    double coef;
    Value node;
    std::optional<std::string> base;  // where a bound of this variable goes
  };
  std::vector<Term> terms;
  // The data part starts at [0, 0] and gathers each data subtree.
  LinearBounds constant{0.0, 0.0};
  std::function<void(const Value&, double)> flatten = [&](const Value& n, double sign) {
    // Any pure-data subtree joins the constant, its ends swapped when the sign is negative: sign
    // -1 on [2, 5] adds [-5, -2].
    if (auto data = _data_interval(n)) {
      const double a = sign * *data->lower, b = sign * *data->upper;
      *constant.lower += std::min(a, b);
      *constant.upper += std::max(a, b);
      return;
    }
    const std::string t = type_of(n);
    if (t == ast::kParenthesizedExpression) return flatten(n.get("expression"), sign);
    if (t == ast::kUminus) return flatten(n.get("value"), -sign);
    if (t == ast::kBinop) {
      const std::string bop = text_of(n.get("op"));
      // The right operand of a '-' takes the opposite sign.
      if (bop == "+" || bop == "-") {
        flatten(n.get("left"), sign);
        flatten(n.get("right"), bop == "-" ? -sign : sign);
        return;
      }
      if (bop == "*") {
        // A product with one side of a single known value scales the other side: 3 * x becomes x
        // with coefficient 3; the left side is tried as the coefficient first. A product of two
        // non-constant sides is kept as one opaque term.
        for (const auto& [coef_side, var_side] : {std::pair{"left", "right"}, std::pair{"right", "left"}}) {
          auto c = _data_interval(n.get(coef_side));
          if (c && *c->lower == *c->upper) return flatten(n.get(var_side), sign * *c->lower);
        }
      }
    }
    // Only decision variables ask the target callback where a bound goes; other terms (sums,
    // variable products) only contribute their own bounds.
    std::optional<std::string> base;
    if ((t == ast::kName && gurobi_var_map.count(text_of(n.get("value")))) ||
        (t == ast::kIndexedName && gurobi_var_map.count(text_of(n.get("name")))))
      base = target(n);
    terms.push_back({sign, n, base});
  };
  // The right side is flattened with sign -1, so the row reads left - right op 0.
  flatten(row.get("left"), 1.0);
  flatten(row.get("right"), -1.0);
  // A row with no terms, or with a data part that overflowed, gives no bound.
  if (terms.empty() || !std::isfinite(*constant.lower) || !std::isfinite(*constant.upper)) return false;

  // Each term's smallest and largest contribution, and their sums with a
  // count of the unknown ones, so a term's bound takes one subtraction.
  const std::size_t n = terms.size();
  // Each term's smallest and largest contribution: with a negative coefficient the term's upper
  // bound gives the smallest, so coefficient -2 with x in [1, 4] gives least -8 and most -2.
  std::vector<std::optional<double>> least(n), most(n);
  double least_sum = *constant.lower, most_sum = *constant.upper;
  std::size_t least_unknown = 0, most_unknown = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Term& t = terms[k];
    // A zero coefficient contributes exactly 0 whatever the term's bounds.
    if (t.coef != 0) {
      // A term with no bounds at all is treated as having neither end.
      const LinearBounds b = _linear_bounds_safe(t.node).value_or(LinearBounds{});
      const auto& lo = t.coef > 0 ? b.lower : b.upper;
      const auto& hi = t.coef > 0 ? b.upper : b.lower;
      if (lo) least[k] = t.coef * *lo;
      if (hi) most[k] = t.coef * *hi;
    } else {
      least[k] = most[k] = 0.0;
    }
    // Known contributions go into the sums, unknown ones are only counted.
    if (least[k]) least_sum += *least[k];
    else ++least_unknown;
    if (most[k]) most_sum += *most[k];
    else ++most_unknown;
  }

  // For each name, the number of terms that read it.
  std::map<std::string, int> readers;
  for (const Term& t : terms) {
    std::set<std::string> seen;
    count_names(t.node, seen);
    for (const std::string& name : seen) ++readers[name];
  }

  bool changed = false;
  // Stores a bound when none exists for the name or when it beats the old one by more than a
  // relative slack of 1e-9 * max(1, |limit|), so the passes end instead of chasing rounding-sized
  // changes: an upper bound of 10 is not replaced by 10 - 5e-9.
  auto store = [&](const std::string& base, bool upper, double limit) {
    // An infinite limit is no bound.
    if (!std::isfinite(limit)) return;
    auto& bounds = upper ? *_collected_ubs : *_collected_lbs;
    auto it = bounds.find(base);
    const double slack = 1e-9 * std::max(1.0, std::abs(limit));
    if (it == bounds.end()) {
      bounds[base] = limit;
      changed = true;
    } else if (upper ? limit < it->second - slack : limit > it->second + slack) {
      it->second = limit;
      changed = true;
    }
  };
  for (std::size_t k = 0; k < n; ++k) {
    const Term& t = terms[k];
    // A term needs a place to store its bound and a nonzero coefficient to divide by.
    if (!t.base || t.coef == 0) continue;
    // A variable read twice in the row (x - x, or inside a sum) gets no
    // bound from it.
    if (readers[*t.base] != 1) continue;
    // sum <= 0: coef * term <= -(the others' least) ; sum >= 0: >= -(most).
    for (const bool upper_row : {true, false}) {
      // A >= row gives only the lower-row case, a <= row only the upper, and an == row both.
      if (upper_row && op == ">=") continue;
      if (!upper_row && op == "<=") continue;
      const auto& own = upper_row ? least[k] : most[k];
      const std::size_t unknown = upper_row ? least_unknown : most_unknown;
      // The others must all be known; only this term's own contribution may be the one unknown.
      if (unknown > (own ? 0u : 1u)) continue;
      // Removes the term's own contribution from the total, leaving the sum of the others plus the
      // data part.
      const double others = (upper_row ? least_sum : most_sum) - (own ? *own : 0.0);
      // For x + y <= 10 with y >= 2: the data part is [-10, -10], the others' least is -10 + 2 =
      // -8, and x <= 8. For 5 - 2x <= 1 the data part is 4, the limit is -4 / -2 = 2, and the
      // turned side makes it x >= 2.
      const double limit = -others / t.coef;
      // Dividing by a negative coefficient turns the side.
      store(*t.base, upper_row == (t.coef > 0), limit);
    }
  }
  return changed;
}

// Gives the bounds implied by the declared type alone: boolean [0, 1], int+ and float+ [0, none],
// any other type or an undeclared name no ends.
GurobiCodeGenerator::LinearBounds GurobiCodeGenerator::_var_bounds_safe(const Value& var_node) const {
  if (!var_node.is_map()) return {};
  const std::string t = type_of(var_node);
  Value decl;
  if (t == ast::kName) decl = _find_declaration_by_name(var_node.get("value"));
  else if (t == ast::kIndexedName) decl = _find_declaration_by_name(var_node.get("name"));
  else return {};
  if (!decl.is_map() || decl.empty()) return {};
  const Value vt = decl.get("var_type");
  const std::string var_type = vt.is_str() ? vt.as_str() : std::string();
  if (var_type == "boolean") return {0.0, 1.0};
  if (var_type == "int+" || var_type == "float+") return {0.0, std::nullopt};
  return {};
}

// Bounds any expression from data intervals, declared types and collected bounds; an end may be
// missing. An unsupported form (for example a division with a variable side) gives no result at
// all, which differs from a result with both ends missing.
std::optional<GurobiCodeGenerator::LinearBounds> GurobiCodeGenerator::_linear_bounds_safe(const Value& node) const {
  // Intersects the declared-type bounds with the collected ones, keeping the tighter end: int+
  // with a collected upper bound of 7 gives [0, 7]. Bounds are kept per base name, so one bound
  // applies to every element of an indexed variable.
  auto variable_rule = [this](const Value& n) -> LinearBounds {
    const std::string base = is_type(n, ast::kName) ? text_of(n.get("value")) : text_of(n.get("name"));
    LinearBounds b = _var_bounds_safe(n);
    if (_collected_lbs) {
      auto lo = _collected_lbs->find(base);
      if (lo != _collected_lbs->end()) b.lower = b.lower ? std::max(*b.lower, lo->second) : lo->second;
      auto hi = _collected_ubs->find(base);
      if (hi != _collected_ubs->end()) b.upper = b.upper ? std::min(*b.upper, hi->second) : hi->second;
    }
    return b;
  };
  // A number node whose value is not numeric throws ValueError rather than giving no bound.
  auto number_of = [](const Value& n) -> double {
    Value v = n.get("value", Value(0));
    auto d = number_value(v);
    if (!d) throw mavrek::ValueError("could not convert number value to float: " + v.repr());
    return *d;
  };

  std::function<std::optional<LinearBounds>(const Value&)> rec = [&](const Value& n) -> std::optional<LinearBounds> {
    if (!n.is_map()) return std::nullopt;
    const std::string t = type_of(n);
    // The data interval is tried first, so a data-only name or expression never reaches the
    // variable rule.
    if (auto data = _data_interval(n)) return data;
    if (t == ast::kName || t == ast::kIndexedName) return variable_rule(n);
    if (t == ast::kNumber) {
      double v = number_of(n);
      return LinearBounds{v, v};
    }
    if (t == ast::kParenthesizedExpression) return rec(n.get("expression"));
    // A condition used as a value is 0 or 1.
    if (is_comparison_with_neq(n) || t == ast::kNot || t == ast::kAnd || t == ast::kOr) return LinearBounds{0.0, 1.0};
    if (t == ast::kUminus) {
      auto v = rec(n.get("value"));
      if (!v) return std::nullopt;
      // Negation swaps the ends and keeps a missing end missing: [0, none] becomes [none, 0].
      return LinearBounds{v->upper ? std::optional<double>(-*v->upper) : std::nullopt,
                          v->lower ? std::optional<double>(-*v->lower) : std::nullopt};
    }
    if (t == ast::kBinop) {
      auto lb = rec(n.get("left"));
      auto rb = rec(n.get("right"));
      if (!lb || !rb) return std::nullopt;
      const std::string op = text_of(n.get("op"));
      if (op == "+" || op == "-") {
        // One missing end on either side makes the sum or difference unbounded on both ends, while
        // the expression still counts as supported.
        if (!lb->complete() || !rb->complete()) return LinearBounds{};
        if (op == "+") return LinearBounds{*lb->lower + *rb->lower, *lb->upper + *rb->upper};
        return LinearBounds{*lb->lower - *rb->upper, *lb->upper - *rb->lower};
      }
      if (op == "*") {
        if (!lb->complete() || !rb->complete()) return LinearBounds{};
        return times(*lb, *rb);
      }
      // Any other operator is unsupported here.
      return std::nullopt;
    }
    if (t == ast::kSum) {
      std::optional<LinearBounds> inner;
      {
        // The body is bounded with the sum's iterators in scope, so data indexed by them reads
        // their ranges.
        const IteratorRangeScope scope(*this, n.get("iterators", Value::list()));
        inner = rec(n.get("expression"));
      }
      if (!inner) return std::nullopt;
      if (!inner->complete()) return LinearBounds{};
      // The number of terms is the product of the iterators' range sizes; one unknown size leaves
      // the sum unbounded.
      double card = 1;
      for (const Value& it : n.get("iterators", Value::list()).iterate()) {
        auto count = _range_size(it.get("range"));
        if (!count) return LinearBounds{};
        card *= *count;
      }
      double lo = *inner->lower * card, hi = *inner->upper * card;
      // Terms a filter drops, and an empty sum, count as 0.
      lo = std::min(0.0, lo);
      hi = std::max(0.0, hi);
      // The exact product by the count is kept only without a filter and with a nonempty sum: body
      // [2, 5] over 3 terms gives [6, 15], but with a filter it widens to [0, 15] since any term
      // may be dropped.
      const Value* filter = n.find("index_constraint");
      if (!(filter && !filter->is_none()) && card > 0) {
        lo = *inner->lower * card;
        hi = *inner->upper * card;
      }
      return LinearBounds{lo, hi};
    }
    return std::nullopt;
  };

  // For a bare variable, once bounds have been collected, the variable rule answers directly when
  // it gives at least one end; otherwise the general walk is used.
  if ((is_type(node, ast::kName) || is_type(node, ast::kIndexedName)) && _collected_lbs) {
    LinearBounds b = variable_rule(node);
    if (b.lower || b.upper) return b;
  }
  return rec(node);
}

// ---------------------------------------------------------------------------
// Big-M reification
// ---------------------------------------------------------------------------

double GurobiCodeGenerator::_reify_big_m(const Value& left_node, const Value& right_node) const {
  // M is the largest absolute value left - right can reach: left in [0, 10] and right in [2, 3]
  // give a difference in [-3, 8] and M = 8. Any missing end gives the fallback constant.
  auto lb = _linear_bounds_safe(left_node);
  auto rb = _linear_bounds_safe(right_node);
  if (!lb || !rb || !lb->complete() || !rb->complete()) return kBigMFallback;
  const double diff_lower = *lb->lower - *rb->upper;
  const double diff_upper = *lb->upper - *rb->lower;
  return std::max(std::abs(diff_lower), std::abs(diff_upper));
}

// Records, once each and in the order met, every decision variable on either side whose bounds are
// not complete, in _fallback_big_m_vars.
void GurobiCodeGenerator::_note_fallback_big_m(const Value& left_node, const Value& right_node) {
  // The variables whose own bounds are unknown are the ones to bound.
  std::function<void(const Value&)> walk = [&](const Value& n) {
    if (n.is_list()) {
      for (const Value& item : n.items()) walk(item);
      return;
    }
    if (!n.is_map()) return;
    const std::string t = type_of(n);
    if (t == ast::kName || t == ast::kIndexedName) {
      const std::string base = text_of(t == ast::kName ? n.get("value") : n.get("name"));
      if (gurobi_var_map.count(base)) {
        auto b = _linear_bounds_safe(n);
        if (!(b && b->complete()) &&
            std::find(_fallback_big_m_vars.begin(), _fallback_big_m_vars.end(), base) == _fallback_big_m_vars.end())
          _fallback_big_m_vars.push_back(base);
      }
      // A plain name has nothing below it; an indexed name's subscripts are walked on, since they
      // may hold other variables.
      if (t == ast::kName) return;
    }
    for (const auto& entry : n.entries()) walk(entry.second);
  };
  walk(left_node);
  walk(right_node);
}

std::string GurobiCodeGenerator::_emit_reify_comparison(const Value& left_node, const Value& right_node,
                                                        const std::string& left_expr, const std::string& right_expr,
                                                        const std::string& op, const std::string& aux_sym, bool whole) {
  // A spread equal to the fallback constant is taken as the fallback, and the variables behind it
  // are noted.
  const double spread = _reify_big_m(left_node, right_node);
  if (spread == kBigMFallback) _note_fallback_big_m(left_node, right_node);
  // Integer-valued sides differ by at least 1 when they differ: the rows
  // separate by 1 with M the whole bound of the difference plus 1, and need
  // no tolerance. Other sides keep the margin EPS, with M = bound + EPS so
  // that the bound values themselves stay feasible in the relaxed rows.
  const double big_m = spread == kBigMFallback ? spread : whole ? std::ceil(spread) + 1 : std::max(spread + EPS, 1e-09);
  // With whole sides and spread 8, M is 9 written as an integer and the margin is 1; with other
  // sides M is 8 + EPS and the margin EPS.
  const std::string M = whole ? mavrek::py_int_repr(static_cast<std::int64_t>(big_m)) : num(big_m);
  const std::string E = whole ? std::string("1") : num(EPS);
  // Equality tolerance: 0 for whole sides, EQ_TOL otherwise.
  const std::string Z = whole ? std::string("0") : num(EQ_TOL);
  const std::string& L = left_expr;
  const std::string& R = right_expr;
  const std::string& b = aux_sym;
  std::vector<std::string> lines;
  // A comment line in the emitted script naming the comparison, the indicator and M.
  lines.push_back("# Reify (" + L + " " + op + " " + R + ") -> " + b + " with M=" + M);
  // Every row is named through _format_name_expr with the prefix "aux" and a suffix followed by
  // the indicator's text.
  auto line = [&](const std::string& body, const std::string& suffix) {
    lines.push_back("model.addConstr(" + body + ", name=" + _format_name_expr("aux", suffix + b) + " )");
  };
  const std::string d = L + " - " + R;
  const std::string rd = R + " - " + L;
  // Indicator 1 forces L - R >= 0; indicator 0 forces L - R <= -E.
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
    line(d + " <= " + Z + " + " + M + " * (1 - " + b + ")", "_reify_eq1_");
    line(rd + " <= " + Z + " + " + M + " * (1 - " + b + ")", "_reify_eq2_");
    // Indicator 0 must make the sides differ: L - R >= E (side 1) or
    // L - R <= -E (side 0), chosen by one more binary.
    const std::string side = _aux_name("_cmp_eq_side_" + std::to_string(++_reify_eq_counter));
    lines.push_back(side + " = model.addVar(vtype=GRB.BINARY)");
    line(d + " >= " + E + " - " + M + " * " + b + " - " + M + " * (1 - " + side + ")", "_reify_eq5_");
    line(d + " <= -" + E + " + " + M + " * " + b + " + " + M + " * " + side, "_reify_eq6_");
  } else {
    // Any other operator fixes the indicator to 0.
    line(b + " == 0", "_reify_unk_");
  }
  return join(lines, "\n");
}

// ---------------------------------------------------------------------------
// Scope of auxiliaries
// ---------------------------------------------------------------------------

GurobiCodeGenerator::LoopScope GurobiCodeGenerator::_active_scope_iterators(
    const IteratorMap& current_iterators, const std::vector<std::string>& local_loop_vars) const {
  // Selects the active sum iterators that the caller has bound and that are not local loop
  // variables, with their range texts and at most one filter per sum; these are the loops the
  // pre-built binaries run over. No active iterators give an empty scope.
  LoopScope scope;
  if (!_active_iterator_ranges) return scope;
  // A sum's filter guards the scope loops only when all of that sum's
  // variables are among them (a shadowed variable would leave it unbound).
  std::vector<int> filtered_sums;
  // A sum with an iterator that is shadowed by a local loop variable or not bound by the caller is
  // marked first, so its filter, which would read that iterator, is never added.
  for (const ActiveIterator& a : *_active_iterator_ranges) {
    if (a.from_sum && (std::find(local_loop_vars.begin(), local_loop_vars.end(), a.name) != local_loop_vars.end() ||
                       !current_iterators.contains(a.name)))
      filtered_sums.push_back(a.sum_id);
  }
  for (const ActiveIterator& a : *_active_iterator_ranges) {
    // Variables of script loops are bound where the auxiliary is written.
    if (!a.from_sum) continue;
    if (std::find(local_loop_vars.begin(), local_loop_vars.end(), a.name) != local_loop_vars.end()) continue;
    // Only iterators the caller binds are taken, under the script name they are bound to.
    const std::string* script = current_iterators.find(a.name);
    if (!script) continue;
    scope.vars.push_back(a.name);
    scope.script_vars.push_back(*script);
    scope.ranges.push_back(a.range);
    // A sum's filter is added the first time one of its iterators is taken, and never twice.
    if (a.filter && std::find(filtered_sums.begin(), filtered_sums.end(), a.sum_id) == filtered_sums.end()) {
      filtered_sums.push_back(a.sum_id);
      scope.filters.push_back(*a.filter);
    }
  }
  return scope;
}

// Writes a Python tuple key from the scope variables' script names, or the names themselves when
// unbound: one variable gives "(i,)", two give "(i, j)".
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

// Opens one loop header over the scope's variables and ranges, then one indented if per filter,
// returning the depth _open_loop reports plus one per filter.
int GurobiCodeGenerator::_open_scope_loops(const LoopScope& scope) {
  int depth = _open_loop(_construct_loop_header(scope.script_vars, scope.ranges));
  for (const std::string& f : scope.filters) {
    _add_code_line("if " + f + ":");
    ++indent_level;
    ++depth;
  }
  return depth;
}

// Marks the named iterators as bound by script loops (not from a sum, no filter), so a comparison
// inside them is not pre-built over them again, and starts a new loop context number.
void GurobiCodeGenerator::_enter_script_loops(const std::vector<std::string>& names) {
  // Works on a copy, creating an empty list when none is active, then replaces the whole list.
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
  // Unscoped metadata is read through plain names; scoped metadata through entries keyed by the
  // current scope tuple.
  if (meta.scope_vars.empty()) return {meta.list_name, meta.len_var};
  const std::string key = _format_scope_key_expr(meta.scope_vars, current_iterators);
  std::optional<std::string> len;
  // The length accessor exists only when a length name is present and not empty.
  if (meta.len_name && !meta.len_name->empty()) len = *meta.len_name + "[" + key + "]";
  return {meta.list_name + "[" + key + "]", len};
}

// ---------------------------------------------------------------------------
// Comparisons used as values
// ---------------------------------------------------------------------------

std::string GurobiCodeGenerator::_reify_scoped_comparison(const Value& comp_node,
                                                          const IteratorMap& current_iterators) {
  // Gives the 0/1 value of a comparison used inside an expression: a non-comparison is written as
  // usual, a comparison on data alone becomes a Python conditional, and one on decision variables
  // gets a binary indicator with big-M rows, written inline or pre-built over enclosing sum
  // iterators.
  Value node = _unwrap_paren(comp_node);
  if (!is_comparison_with_neq(node)) return _traverse_expression(node, current_iterators);
  // A side that is itself a truth value (a comparison, !, &&, ||) has no
  // linear form for the big-M rows.
  for (const char* side : {"left", "right"}) {
    const Value s = _unwrap_paren(node.get(side));
    if (is_comparison_with_neq(s) || is_type(s, ast::kNot) || is_type(s, ast::kAnd) || is_type(s, ast::kOr)) {
      throw mavrek::ValueError(
          "A comparison whose side is itself a condition (e.g. (x == 3) == false or (x >= 1) == (y >= 1)) "
          "cannot be used as a value here; state it as a constraint of its own, or tie each condition to a "
          "boolean variable and compare those.");
    }
  }
  // With no decision variable the script itself decides: the result reads like "(1 if (cond) else
  // 0)".
  if (!_expr_depends_on_decision_var(node)) {
    return "(1 if (" + _emit_index_condition(node, current_iterators) + ") else 0)";
  }
  // Any exception while emitting rolls back lines, counters and registrations to here, then
  // rethrows.
  const GeneratorCheckpoint cp = _checkpoint();
  try {
    // The counter starts at 1 on first use.
    _comparison_expr_counter = _comparison_expr_counter.value_or(0) + 1;
    const std::string aux_name = _aux_name("_cmp_expr_" + std::to_string(*_comparison_expr_counter));
    const Value& left_node = node["left"];
    const Value& right_node = node["right"];
    // != has the value 1 - (==) of the same sides.
    const bool not_equal = text_of(node["op"]) == "!=";
    // A != is reified as == and its value returned as 1 minus the indicator.
    const std::string op = not_equal ? std::string("==") : text_of(node["op"]);
    auto value_of = [not_equal](const std::string& indicator) {
      return not_equal ? "(1 - " + indicator + ")" : indicator;
    };
    // Both sides must be integer valued for the integer M and the margin 1 to be used.
    const bool whole =
        _is_integer_valued(left_node, current_iterators) && _is_integer_valued(right_node, current_iterators);
    const LoopScope scope = _active_scope_iterators(current_iterators);

    // With no scope, the binary and its rows are written at the current indentation, before the
    // caller's own line.
    if (scope.empty()) {
      _add_code_line(aux_name + " = model.addVar(vtype=GRB.BINARY)");
      const std::string left_expr = _traverse_expression(left_node, current_iterators);
      const std::string right_expr = _traverse_expression(right_node, current_iterators);
      for (const std::string& l :
           split_lines(_emit_reify_comparison(left_node, right_node, left_expr, right_expr, op, aux_name, whole)))
        _add_code_line(l);
      return value_of(aux_name);
    }

    // Pre-built: the comparison depends on variables that only a sum's
    // generator expression binds, so one binary per combination is made
    // ahead of the caller's line, in loops of their own.
    const int start_level = indent_level;
    // The active iterators, loop context and indentation are saved here and restored below, after
    // the scope loops are written.
    const auto saved_active = _active_iterator_ranges;
    const int saved_context = _loop_context;
    // A dictionary of binaries, one per combination of the scope's variables.
    _add_code_line(aux_name + " = {}");
    _open_scope_loops(scope);
    IteratorMap scope_iterators = current_iterators;
    // Inside the written loops the scope's variables are bound to their script names.
    for (std::size_t k = 0; k < scope.vars.size(); ++k) scope_iterators.set(scope.vars[k], scope.script_vars[k]);
    const std::string aux_ref = aux_name + "[" + _format_scope_key_expr(scope.vars, scope_iterators) + "]";
    _add_code_line(aux_ref + " = model.addVar(vtype=GRB.BINARY)");
    // The scope's variables now count as script loops, so a comparison inside the sides is not
    // pre-built over them again.
    _enter_script_loops(scope.vars);
    const std::string left_expr = _traverse_expression(left_node, scope_iterators);
    const std::string right_expr = _traverse_expression(right_node, scope_iterators);
    for (const std::string& l :
         split_lines(_emit_reify_comparison(left_node, right_node, left_expr, right_expr, op, aux_ref, whole)))
      _add_code_line(l);
    _active_iterator_ranges = saved_active;
    _loop_context = saved_context;
    // Resetting the indentation returns to the caller's level; the loops already written stay in
    // the output.
    indent_level = start_level;
    // The caller reads the entry for its own current bindings of the scope variables, for example
    // aux_name[(i,)].
    return value_of(aux_name + "[" + _format_scope_key_expr(scope.vars, current_iterators) + "]");
  } catch (...) {
    // Rolls back to the checkpoint taken before the counter was raised.
    _rollback(cp);
    throw;
  }
}

}  // namespace milp_emitter
