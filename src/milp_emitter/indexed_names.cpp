// Indexed names and sums: subscripted variables and data in expressions, and
// `sum` aggregations, including sums of comparisons counted through lists of
// auxiliary binaries.
#include <algorithm>

#include "milp_emitter/data_validation.h"
#include "milp_emitter/gurobi_code_generator.h"
#include "milp_emitter/loop_limits.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

namespace {

// ('i',) / ('i', 'j'): a tuple of names as the script would print it.
std::string names_tuple_text(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const std::string& n : names) quoted.push_back(GurobiCodeGenerator::_string_literal(n));
  // A lone name gets a trailing comma so the text reads as a one-element tuple rather than a
  // parenthesised value; two or more names are joined with ", ".
  if (quoted.size() == 1) return "(" + quoted[0] + ",)";
  return "(" + join(quoted, ", ") + ")";
}

// True when every name is an open iterator in the map, and also true for an empty list, so a
// record with no scope variables always passes this test.
bool all_bound(const std::vector<std::string>& names, const IteratorMap& current_iterators) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return current_iterators.contains(n); });
}

}  // namespace

// Counts nested translations on the generator. Past 500 levels the constructor undoes its own
// increment before throwing, because a constructor that throws never gets its destructor run and
// the count would otherwise stay raised.
GurobiCodeGenerator::DepthGuard::DepthGuard(GurobiCodeGenerator& g) : g_(g) {
  if (++g_._translation_depth > 500) {
    --g_._translation_depth;
    throw mavrek::RuntimeError("maximum recursion depth exceeded while translating the model");
  }
}

// ---------------------------------------------------------------------------
// Index expressions
// ---------------------------------------------------------------------------

bool GurobiCodeGenerator::_is_tuple_indexed(const Value& decl) const {
  // The answer is true only for a declaration with exactly one dimension that is a named set,
  // where that set's declaration is a set of tuples (inline or external).
  if (!decl.is_map()) return false;
  const Value dims = decl.get("dimensions", Value::list());
  if (dims.size() != 1) return false;
  const Value dim = dims.iterate()[0];
  if (!is_type(dim, ast::kNamedSetDimension)) return false;
  const Value set_name = dim.get("name");
  // Only the first top-level declaration with the set's name is looked at; a set name that nothing
  // declares gives false.
  for (const Value& d : ast.get("declarations", Value::list()).iterate()) {
    if (d.get("name") == set_name) {
      const std::string t = type_of(d);
      return t == ast::kSetOfTuples || t == ast::kSetOfTuplesExternal;
    }
  }
  return false;
}

// Turns one subscript node into script text by recursing through operators, signs, parentheses and
// tuple literals. A node that is not a map raises an AttributeError worded as the script runtime
// would word it.
std::string GurobiCodeGenerator::_emit_index_expr(const Value& dim_expr, const IteratorMap& current_iterators,
                                                  bool symbolic) {
  if (!dim_expr.is_map()) {
    throw mavrek::AttributeError("'" + std::string(dim_expr.type_name()) + "' object has no attribute 'get'");
  }
  const std::string t = type_of(dim_expr);
  auto identifier = [&](const Value& id) {
    const std::string name = text_of(id);
    // An open iterator wins over a declared name with the same spelling, so inside `forall(i in
    // I)` the subscript `i` becomes the loop variable's script name.
    if (const std::string* s = current_iterators.find(name)) return *s;
    return _script_name(name);
  };
  if (t == ast::kFieldAccessIndex || t == ast::kFieldAccess) {
    return _expr_field_access(dim_expr, current_iterators, symbolic);
  }
  if (t == ast::kNumberLiteralIndex) return _number_text(_req(dim_expr, "value"));
  if (t == ast::kNameReferenceIndex) return identifier(_req(dim_expr, "name"));
  if (t == ast::kStringLiteral) return _literal(_req(dim_expr, "value"));
  if (t == ast::kBinop) {
    const std::string op = text_of(_req(dim_expr, "op"));
    const std::string left = _emit_index_expr(_req(dim_expr, "left"), current_iterators, symbolic);
    const std::string right = _emit_index_expr(_req(dim_expr, "right"), current_iterators, symbolic);
    // An operator from the operator table uses its own script form. Any other operator is written
    // infix, so `+` between `i` and `1` that is not in the table gives "(i + 1)".
    if (const OperatorInfo* info = _find_operator(op)) return info->script(left, right);
    return "(" + left + " " + op + " " + right + ")";
  }
  if (t == ast::kUminus) return "-(" + _emit_index_expr(_req(dim_expr, "value"), current_iterators, symbolic) + ")";
  if (t == ast::kParenthesizedExpression) {
    return "(" + _emit_index_expr(_req(dim_expr, "expression"), current_iterators, symbolic) + ")";
  }
  if (t == ast::kTupleLiteral) {
    std::vector<std::string> parts;
    for (const Value& el : dim_expr.get("elements", Value::list()).iterate()) {
      // Boolean elements become True/False, other map elements are translated as full expressions,
      // and bare values go through _literal.
      if (el.is_map() && is_type(el, ast::kBooleanLiteral)) {
        parts.push_back(el.get("value").truthy() ? "True" : "False");
      } else if (el.is_map()) {
        parts.push_back(_traverse_expression(el, current_iterators, symbolic));
      } else {
        parts.push_back(_literal(el));
      }
    }
    // A one-element tuple keeps its trailing comma, so `<i>` gives "(i,)" and stays a tuple key.
    if (parts.size() == 1) return "(" + parts[0] + ",)";
    return "(" + join(parts, ", ") + ")";
  }
  // The generic name and number node types are accepted only when they carry a value field;
  // otherwise they fall through to the handlers below.
  if (t == ast::kName && dim_expr.contains("value")) return identifier(dim_expr["value"]);
  if (t == ast::kNumber && dim_expr.contains("value")) return _number_text(dim_expr["value"]);
  // A subscript that is itself an expression (x[succ[i]], a function call)
  // is translated as such.
  if (!t.empty() && find_expr_handler(t)) {
    return _traverse_expression(dim_expr, current_iterators, symbolic);
  }
  // Last resort for unknown node shapes: a string value is inserted as it stands, without quoting,
  // a number goes through _number_text, and a name field is resolved like an iterator.
  if (const Value* v = dim_expr.find("value")) return v->is_str() ? v->as_str() : _number_text(*v);
  if (const Value* n = dim_expr.find("name")) return identifier(*n);
  const Value* tv = dim_expr.find("type");
  // The message names the node's type, or None when the node has no type field.
  throw mavrek::ValueError("Unsupported index expr type: " + (tv ? text_of(*tv) : std::string("None")));
}

// ---------------------------------------------------------------------------
// Indexed names
// ---------------------------------------------------------------------------

// A subscript written as a number or a text is checked against the declared
// dimension when its labels are known now (range bounds that compute, set
// elements in the data): one outside them would otherwise end the solve in a
// bare KeyError with neither name nor line.
void GurobiCodeGenerator::_check_constant_subscripts(const std::string& opl_name, const Value& decl,
                                                     const Value& expr_node) const {
  if (!decl.is_map()) return;
  const Value decl_dims = decl.get("dimensions");
  const Value subscripts = expr_node.get("dimensions");
  // Nothing is checked when the declaration is not found or when the number of subscripts differs
  // from the number of declared dimensions.
  if (!decl_dims.is_list() || !subscripts.is_list() || decl_dims.size() != subscripts.size()) return;
  for (std::size_t k = 0; k < decl_dims.size(); ++k) {
    const Value& sub = subscripts.items()[k];
    const Value& dim = decl_dims.items()[k];
    // Only literal subscripts are checked. Iterators and computed subscripts pass through, since
    // their values are known only when the script runs.
    if (!(is_type(sub, ast::kNumberLiteralIndex) || is_type(sub, ast::kNumber) || is_type(sub, ast::kStringLiteral)))
      continue;
    const Value key = sub.get("value");
    bool outside = false;
    if (is_type(dim, ast::kRangeIndex) || is_type(dim, ast::kNamedRangeDimension)) {
      Value start = dim.get("start"), end = dim.get("end");
      // A named range dimension with no bounds of its own takes them from the inline range
      // declaration of that name.
      if (!start.is_map() && is_type(dim, ast::kNamedRangeDimension)) {
        const Value rd = _find_declaration_by_name(dim.get("name"), {ast::kRangeDeclarationInline});
        if (rd.is_map()) start = rd.get("start"), end = rd.get("end");
      }
      if (!start.is_map() || !end.is_map() || !key.is_int()) continue;
      // Bounds are evaluated with no iterators open. A bound that does not reduce to an integer
      // constant skips the check instead of failing.
      const std::optional<Value> s = _try_constant_value(start, {});
      const std::optional<Value> e = _try_constant_value(end, {});
      if (!s || !e || !s->is_int() || !e->is_int()) continue;
      // Both bounds are inclusive. For a range 1..5, index 5 passes while 0 and 7 are outside.
      outside = key.as_int() < s->as_int() || key.as_int() > e->as_int();
    } else if (is_type(dim, ast::kNamedSetDimension)) {
      // Set elements come from the loaded data first, then from the set's declaration. A map value
      // is replaced by its "elements" field.
      Value elements = data_dict.is_map() ? data_dict.get(dim.get("name")) : Value();
      if (elements.is_none()) {
        const Value sd = _find_declaration_by_name(dim.get("name"), {ast::kTypedSet, ast::kSetDeclaration});
        if (sd.is_map()) elements = sd.get("value");
      }
      if (elements.is_map()) elements = elements.get("elements");
      if (!(elements.is_sequence() || elements.is_set())) continue;
      bool plain = true;
      // The test is made only when every element is a plain string or integer; sets holding tuples
      // or other values are skipped.
      for (const Value& e : elements.items()) plain = plain && (e.is_str() || e.is_int());
      if (!plain) continue;
      outside = !elements.contains(key);
    }
    if (outside) {
      // The message says Variable for a decision variable and Parameter for anything else, and it
      // carries the declaration's line number.
      const bool variable = gurobi_var_map.count(opl_name) != 0;
      throw mavrek::SemanticError(std::string(variable ? "Variable '" : "Parameter '") + opl_name +
                                      "' is read at index " + mavrek::py_repr(key) + ", but " + mavrek::py_repr(key) +
                                      " is not an element of its declared " + dimension_text(dim) + ".",
                                  decl.get("lineno"));
    }
  }
}

// Builds the script text that reads an indexed name. The form depends on the declaration: a name
// indexed by a set of tuples, a decision variable, a tuple array, or data that may be loaded as
// either a dict or nested lists. Literal subscripts are range-checked first, and the depth guard
// bounds recursion through nested subscripts such as `x[succ[succ[i]]]`.
std::string GurobiCodeGenerator::_expr_indexed_name(const Value& expr_node, const IteratorMap& current_iterators,
                                                    bool symbolic) {
  const DepthGuard depth(*this);
  const std::string opl_name = text_of(_req(expr_node, "name"));
  const std::string base = _script_name(opl_name);
  const Value decl = _find_declaration_by_name(Value(opl_name));
  _check_constant_subscripts(opl_name, decl, expr_node);

  // Form 1: declared over one set of tuples, subscripted by a tuple key.
  if (_is_tuple_indexed(decl)) {
    const Value& dims = _req(expr_node, "dimensions");
    const std::vector<Value> subscripts = dims.iterate();
    // A tuple-indexed name with no subscripts raises the same IndexError the script runtime would
    // raise.
    if (subscripts.empty()) throw mavrek::IndexError("list index out of range");
    const Value idx = subscripts[0];
    if (!idx.is_map()) {
      throw mavrek::AttributeError("'" + std::string(idx.type_name()) + "' object has no attribute 'get'");
    }
    const std::string it = type_of(idx);
    // A bare name subscript is already the whole tuple key, so it is used unchanged, either as the
    // iterator's script name or as a declared name.
    if (it == ast::kNameReferenceIndex || it == ast::kName) {
      const Value* id = idx.find("value");
      const std::string name = text_of(id ? *id : _req(idx, "name"));
      const std::string* s = current_iterators.find(name);
      return base + "[" + (s ? *s : _script_name(name)) + "]";
    }
    // A tuple literal key works for both data shapes. For `p[<a,b>]` it gives "(p[(a, b)] if
    // isinstance(p, dict) else p[((a) - 1)][((b) - 1)])": a dict lookup, or one 1-based list
    // position per element.
    if (it == ast::kTupleLiteral) {
      const std::string tuple_expr = _emit_index_expr(idx, current_iterators, symbolic);
      std::string list_access = base;
      for (const Value& el : idx.get("elements", Value::list()).iterate()) {
        const std::string code = el.is_map() ? _traverse_expression(el, current_iterators, symbolic) : _literal(el);
        list_access += "[((" + code + ") - 1)]";
      }
      return "(" + base + "[" + tuple_expr + "] if isinstance(" + base + ", dict) else " + list_access + ")";
    }
    // Any other subscript (a field access, an expression) is the key itself.
    return base + "[" + _emit_index_expr(idx, current_iterators, symbolic) + "]";
  }

  // Form 2: decision variable.
  if (gurobi_var_map.count(opl_name)) {
    // One subscript indexes the variable dict directly. Several are packed into one tuple key, so
    // `x[i,j]` gives "x[(i, j)]".
    std::vector<std::string> idx;
    for (const Value& d : _req(expr_node, "dimensions").iterate())
      idx.push_back(_emit_index_expr(d, current_iterators, symbolic));
    if (idx.size() == 1) return base + "[" + idx[0] + "]";
    return base + "[(" + join(idx, ", ") + ")]";
  }

  // Form 3: tuple array.
  const std::string decl_type = type_of(decl);
  // Tuple arrays are indexed with each subscript's own text in a chain, with no position offset.
  if (decl.is_map() && (decl_type == ast::kTupleArray || decl_type == ast::kTupleArrayExternal)) {
    std::string out = base;
    for (const Value& d : _req(expr_node, "dimensions").iterate())
      out += "[" + _emit_index_expr(d, current_iterators, symbolic) + "]";
    return out;
  }

  // Data forms.
  const Value dims_decl = decl.is_map() ? decl.get("dimensions", Value::list()) : Value::list();
  std::vector<Value> dims_for_indexing = expr_node.get("dimensions", Value::list()).iterate();
  // A single tuple-literal subscript is spread into its elements, so `p[<i,j>]` is indexed like
  // `p[i,j]`.
  if (dims_for_indexing.size() == 1 && is_type(dims_for_indexing[0], ast::kTupleLiteral)) {
    dims_for_indexing = dims_for_indexing[0].get("elements", Value::list()).iterate();
  }
  const Value container = data_dict.is_map() ? data_dict.get(opl_name) : Value();
  // A name counts as dict data when it is registered as a dict parameter or when its loaded value
  // is a map.
  const bool is_dict_param = dict_params.count(opl_name) > 0 || container.is_map();
  bool has_tuple_keys = false;
  if (container.is_map()) {
    for (const auto& [k, v] : container.entries()) {
      if (k.is_tuple()) {
        has_tuple_keys = true;
        break;
      }
    }
  }
  std::vector<std::string> raw;
  for (const Value& d : dims_for_indexing) raw.push_back(_emit_index_expr(d, current_iterators, symbolic));

  // List position of a subscript: through the set's position map for a
  // dimension over a named set; otherwise counted from the dimension's first
  // value (1 when it is not known).
  const std::vector<Value> decl_dims = dims_decl.is_list() ? dims_decl.items() : std::vector<Value>{};
  // Converts subscript text to a 0-based list position. For a dimension declared as 2..6, `i`
  // gives "((i) - 2)". For an unknown or empty dimension it gives "((i) - 1)". The start bound is
  // translated symbolically with no iterators open.
  auto list_key = [&](std::size_t k, const std::string& i) -> std::string {
    std::string start = "1";
    if (k < decl_dims.size() && decl_dims[k].is_map() && !decl_dims[k].empty()) {
      const Value& dim = decl_dims[k];
      const std::string dt = type_of(dim);
      if (dt == ast::kNamedSetDimension) {
        const Value n = dim.get("name");
        // A missing set name is written as None before _derived_name builds the position map's
        // name.
        return _derived_name(n.is_none() ? std::string("None") : text_of(n), "_index") + "[" + i + "]";
      }
      Value start_node;
      if (dt == ast::kRangeIndex) {
        start_node = dim.get("start");
      } else if (dt == ast::kNamedRangeDimension) {
        start_node = dim.get("start");
        if (start_node.is_none()) {
          Value rd = _find_declaration_by_name(dim.get("name"), {ast::kRangeDeclarationInline});
          if (rd.is_map()) start_node = rd.get("start");
        }
      }
      if (start_node.is_map()) start = _traverse_expression(start_node, {}, true);
    }
    return "((" + i + ") - " + start + ")";
  };

  // Dict data read with no subscripts raises the IndexError the script would raise.
  if (is_dict_param && raw.empty()) throw mavrek::IndexError("list index out of range");
  // With several keys, or tuple keys in the data, three readings are tried at run time in order:
  // the tuple key, then a dict of lists read at the first raw key and the list position of the
  // second subscript, then plain nested lists. For `p[i,j]` over 1..n the last reading is "p[((i)
  // - 1)][((j) - 1)]".
  if (is_dict_param && (has_tuple_keys || raw.size() >= 2)) {
    const std::string tuple_expr = "(" + join(raw, ", ") + ")";
    std::vector<std::string> keys;
    for (std::size_t k = 0; k < raw.size(); ++k) keys.push_back(list_key(k, raw[k]));
    std::string list_access = base;
    for (const std::string& k : keys) list_access += "[" + k + "]";
    const std::string& raw0 = raw[0];
    const std::string& fallback = keys.size() >= 2 ? keys[1] : keys[0];
    return "(" + base + "[" + tuple_expr + "] if isinstance(" + base + ", dict) and (" + tuple_expr + ") in " + base +
           " else (" + base + "[" + raw0 + "][" + fallback + "] if isinstance(" + base + ", dict) and " + raw0 +
           " in " + base + " and isinstance(" + base + "[" + raw0 + "], (list,tuple)) else " + list_access + "))";
  }
  // A single subscript on dict data uses the raw key when the value is a dict, and the list
  // position otherwise.
  if (is_dict_param) {
    const std::string& idx0 = raw[0];
    return "(" + base + "[" + idx0 + "] if isinstance(" + base + ", dict) else " + base + "[" + list_key(0, idx0) +
           "])";
  }
  // Plain list data is indexed by list position in every dimension.
  std::string out = base;
  for (std::size_t k = 0; k < raw.size(); ++k) out += "[" + list_key(k, raw[k]) + "]";
  return out;
}

// ---------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------

std::string GurobiCodeGenerator::_declared_range_text(const std::string& name, const IteratorMap& current_iterators) {
  // Range names that are being resolved sit on _ranges_in_resolution. Meeting one of them again
  // means its definition reaches itself, and that is reported instead of recursing without end.
  if (std::find(_ranges_in_resolution.begin(), _ranges_in_resolution.end(), name) != _ranges_in_resolution.end()) {
    throw mavrek::SemanticError("Range '" + name + "' is defined in terms of itself.");
  }
  _ranges_in_resolution.push_back(name);
  // The guard pops the name on every exit, including a throw from the emission, so the stack
  // matches the nesting again afterwards.
  struct Pop {
    std::vector<std::string>& v;
    ~Pop() { v.pop_back(); }
  } pop{_ranges_in_resolution};
  return _emit_range_from_declaration(name, current_iterators, true);
}

std::string GurobiCodeGenerator::_sum_range_text(const Value& range_node, const IteratorMap& current_iterators) {
  return _loop_range_text(range_node, current_iterators, "sum");
}

std::string GurobiCodeGenerator::_loop_range_text(const Value& range_node, const IteratorMap& current_iterators,
                                                  const char* loop_kind) {
  const std::string t = text_of(_req(range_node, "type"));
  if (t == ast::kRangeSpecifier) {
    // The range size is checked only when both bounds reduce to constants with the current
    // iterators; the check's message names the loop kind.
    check_range_size(_try_constant_value(_req(range_node, "start"), current_iterators),
                     _try_constant_value(_req(range_node, "end"), current_iterators),
                     "The " + std::string(loop_kind) + " over a range");
    const std::string start = _traverse_expression(_req(range_node, "start"), current_iterators, true);
    const std::string end = _traverse_expression(_req(range_node, "end"), current_iterators, true);
    // Python's range stops before its end, so the inclusive end gets "+ 1": 1..3 gives "range(1, 3
    // + 1)".
    return "range(" + start + ", " + end + " + 1)";
  }
  if (t == ast::kNamedRange) {
    const std::string name = text_of(_req(range_node, "name"));
    // A declared range whose bounds are wrong reports that; only a name
    // that no inline range declares may be a set.
    if (const Value decl = _find_declaration_by_name(Value(name), {ast::kRangeDeclarationInline}); !decl.is_none()) {
      check_range_size(_try_constant_value(_opt(decl, "start"), current_iterators),
                       _try_constant_value(_opt(decl, "end"), current_iterators),
                       "The " + std::string(loop_kind) + " over range '" + name + "'");
      return _declared_range_text(name, current_iterators);
    }
    // An empty set name from the lookup counts as not found.
    if (auto set = _emit_set_name_if_declared(name); set && !set->empty()) return _script_name(*set);
    throw mavrek::ValueError("Range or set '" + name + "' not found in declarations.");
  }
  if (t == ast::kNamedSet || t == ast::kNamedSetDimension) {
    const std::string name = text_of(_req(range_node, "name"));
    if (auto set = _emit_set_name_if_declared(name); set && !set->empty()) return _script_name(*set);
    throw mavrek::ValueError("Set '" + name + "' not found in declarations.");
  }
  throw mavrek::ValueError(std::string("Unsupported range type for ") + loop_kind + ": " + t);
}

// Builds a text key for a sum whose body is a comparison, so that sums with the same iterators,
// ranges, operator, sides, filter and loop context share one list of auxiliary binaries. It
// returns no key for anything else, and no key if rendering throws.
std::optional<std::string> GurobiCodeGenerator::_comparison_sum_struct_key(const Value& sum_node,
                                                                           const IteratorMap& current_iterators) {
  if (!sum_node.is_map() || !is_type(sum_node, ast::kSum)) return std::nullopt;
  const Value body = _unwrap_paren(sum_node.get("expression"));
  if (!_is_comparison(body)) return std::nullopt;
  // While a key is being built, an inner sum of comparisons met during rendering gets no key of
  // its own.
  if (_struct_key_depth > 0) return std::nullopt;
  // Rendering may write auxiliary lines or number auxiliaries; none of that
  // may stay, so everything is put back afterwards.
  const GeneratorCheckpoint cp = _checkpoint();
  std::optional<std::string> key;
  ++_struct_key_depth;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{_struct_key_depth};
  try {
    IteratorMap temp = current_iterators;
    std::vector<std::string> names, ranges;
    for (const Value& it : sum_node.get("iterators", Value::list()).iterate()) {
      const std::string name = text_of(it["iterator"]);
      ranges.push_back(_sum_range_text(it["range"], temp));
      names.push_back(name);
      // Each iterator is bound under its script name before the next range is rendered, so later
      // ranges and the comparison's sides can refer to it.
      temp.set(name, _script_name(name));
    }
    const std::string left = _traverse_expression(body["left"], temp, true);
    const std::string right = _traverse_expression(body["right"], temp, true);
    std::string filter = "None";
    const Value idxc = sum_node.get("index_constraint");
    if (!idxc.is_none()) {
      try {
        filter = _traverse_expression(idxc, temp, true);
      } catch (const std::exception&) {
        // A filter that cannot be rendered gets a fixed marker, so two such sums that match in
        // every other part get the same key.
        filter = "IC_ERR";
      }
    }
    key = "cmp_sum|" + names_tuple_text(names) + "|[" + join(ranges, ", ") + "]|" + text_of(body["op"]) + "|" + left +
          "|" + right + "|" + filter + "|ctx" + std::to_string(_loop_context);
  } catch (const std::exception&) {
    // Any failure yields no key; the rollback below still runs because the exception is caught
    // here.
    key.reset();
  }
  _rollback(cp);
  return key;
}

// Finds an already-built auxiliary list for a sum, first by this node's identity and then by
// structural key. The record must have a list name, match the current loop context and have all
// its scope variables open now. The key path also requires its scope variables to equal the scope
// computed here. Otherwise the result is nullptr.
GurobiCodeGenerator::ComparisonSumMetaPtr GurobiCodeGenerator::_find_comparison_sum_record(
    const Value& sum_node, const IteratorMap& current_iterators) {
  if (_comparison_sum_meta) {
    auto found = _comparison_sum_meta->find(sum_node);
    if (found != _comparison_sum_meta->end()) {
      const ComparisonSumMetaPtr& r = found->second;
      if (r && !r->list_name.empty() && r->loop_context == _loop_context && all_bound(r->scope_vars, current_iterators))
        return r;
    }
  }
  if (!_comparison_sum_key_map) return nullptr;
  const auto key = _comparison_sum_struct_key(sum_node, current_iterators);
  if (!key) return nullptr;
  auto found = _comparison_sum_key_map->find(*key);
  if (found == _comparison_sum_key_map->end() || !found->second) return nullptr;
  std::vector<std::string> own;
  for (const Value& it : sum_node.get("iterators", Value::list()).iterate()) own.push_back(text_of(it.get("iterator")));
  const LoopScope scope = _active_scope_iterators(current_iterators, own);
  const ComparisonSumMetaPtr& r = found->second;
  if (r->scope_vars == scope.vars && all_bound(r->scope_vars, current_iterators)) return r;
  return nullptr;
}

// Translates `sum` into gp.quicksum. An ordinary body becomes a generator expression. A body that
// is a comparison is first written out as one reified binary per term, collected in a list, and
// the sum then adds those binaries. The symbolic flag is not used.
std::string GurobiCodeGenerator::_expr_sum(const Value& expr_node, const IteratorMap& current_iterators, bool) {
  const DepthGuard depth(*this);
  const Value& iterators = _req(expr_node, "iterators");
  const Value index_constraint = _opt(expr_node, "index_constraint");
  const Value& inner_expression = _req(expr_node, "expression");
  // A filter picks the terms when the script runs, before any variable has
  // a value: the same refusal as for a forall filter.
  if (!index_constraint.is_none() && _expr_depends_on_decision_var(index_constraint))
    throw mavrek::ValueError("Index constraint may not reference decision variables.");

  // Reuse by identity: this very node was materialised here before.
  if (_comparison_sum_meta) {
    auto found = _comparison_sum_meta->find(expr_node);
    if (found != _comparison_sum_meta->end()) {
      const ComparisonSumMetaPtr& r = found->second;
      // The first part of the accessor pair is the iterable of this list's binaries, read under
      // the current iterators.
      if (r && !r->list_name.empty() && r->loop_context == _loop_context && all_bound(r->scope_vars, current_iterators))
        return "gp.quicksum(" + _comparison_sum_accessors(*r, current_iterators).first + ")";
    }
  }

  const bool debug = Logger::enabled(LogLevel::Debug);
  if (debug) {
    Logger::debug("[GurobiCodeGen] SUM: iterators=" + iterators.repr() +
                  ", index_constraint=" + index_constraint.repr() + ", inner_expression=" + inner_expression.repr());
  }
  std::vector<std::string> loop_vars, script_vars, loop_ranges;
  IteratorMap temp_iter_map = current_iterators;
  // Ranges are rendered in declaration order, each with the earlier iterators already bound, so
  // `sum(i in 1..n, j in i..n)` can use `i` in the second range.
  for (const Value& it : iterators.iterate()) {
    const std::string name = text_of(_req(it, "iterator"));
    const Value& range_node = _req(it, "range");
    if (debug) Logger::debug("[GurobiCodeGen] SUM iterator: " + it.repr());
    loop_ranges.push_back(_sum_range_text(range_node, temp_iter_map));
    loop_vars.push_back(name);
    script_vars.push_back(_script_name(name));
    temp_iter_map.set(name, script_vars.back());
  }
  const IteratorMap new_iterators = temp_iter_map;
  const IteratorRangeScope iterator_ranges(*this, iterators);  // their values, for big-M rows
  if (debug) {
    Logger::debug(
        "[GurobiCodeGen] SUM loop_vars=" + Value::list(std::vector<Value>(loop_vars.begin(), loop_vars.end())).repr() +
        ", loop_ranges=" + Value::list(std::vector<Value>(loop_ranges.begin(), loop_ranges.end())).repr());
  }

  // The scope's variables decide whether the auxiliary list is flat, with an empty scope, or a
  // dict keyed by the scope's iterator values.
  const LoopScope scope = _active_scope_iterators(current_iterators, loop_vars);
  const Value inner_unwrapped = _unwrap_paren(inner_expression);
  const bool counts_comparisons = _is_comparison(inner_unwrapped);
  std::optional<std::string> key;
  if (counts_comparisons) {
    key = _comparison_sum_struct_key(expr_node, current_iterators);
    // A structurally equal sum is reused only if it was built under the same scope variables and
    // all of them are open now; otherwise a new list is built.
    if (key && _comparison_sum_key_map) {
      auto found = _comparison_sum_key_map->find(*key);
      if (found != _comparison_sum_key_map->end() && found->second && found->second->scope_vars == scope.vars &&
          all_bound(found->second->scope_vars, current_iterators))
        return "gp.quicksum(" + _comparison_sum_accessors(*found->second, current_iterators).first + ")";
    }
  }

  // Open the sum's own variables for the summand and the filter.
  const std::vector<ActiveIterator> previous_active = _active_iterator_ranges.value_or(std::vector<ActiveIterator>{});
  const int previous_context = _loop_context;
  // Restores the enclosing active ranges and loop context on every exit, including the early
  // returns and throws below.
  struct Restore {
    GurobiCodeGenerator& g;
    const std::vector<ActiveIterator>& active;
    int context;
    ~Restore() {
      g._active_iterator_ranges = active;
      g._loop_context = context;
    }
  } restore{*this, previous_active, previous_context};

  const int sum_id = ++_sum_frame_counter;
  // Marks this sum's iterators active with their range text, this frame's id and an optional
  // filter. An iterator that shadows an active one with the same name replaces that entry in place
  // instead of being added twice.
  auto open_own = [&](const std::optional<std::string>& filter) {
    std::vector<ActiveIterator> active = previous_active;
    for (std::size_t k = 0; k < loop_vars.size(); ++k) {
      ActiveIterator entry{loop_vars[k], loop_ranges[k], true, sum_id, filter};
      auto same =
          std::find_if(active.begin(), active.end(), [&](const ActiveIterator& a) { return a.name == loop_vars[k]; });
      if (same != active.end()) *same = entry;
      else active.push_back(entry);
    }
    _active_iterator_ranges = std::move(active);
  };
  open_own(std::nullopt);

  // Plain sums write no auxiliary lines; the filter is translated first so that auxiliaries built
  // for the summand can see it.
  if (!counts_comparisons) {
    std::optional<std::string> cond;
    if (!index_constraint.is_none()) {
      cond = _traverse_expression(index_constraint, new_iterators);
      open_own(cond);  // auxiliaries pre-built over these variables honour the filter
    }
    // A != term is 1 - (==) of its sides, one reified binary per term.
    const std::string inner_expr_str =
        is_comparison_with_neq(inner_unwrapped) && _expr_depends_on_decision_var(inner_unwrapped)
            ? _reify_scoped_comparison(inner_unwrapped, new_iterators)
            : _traverse_expression(inner_expression, new_iterators);
    if (debug) Logger::debug("[GurobiCodeGen] SUM inner_expr_str: " + inner_expr_str);
    std::string gen = inner_expr_str;
    for (std::size_t k = 0; k < loop_vars.size(); ++k) gen += " for " + script_vars[k] + " in " + loop_ranges[k];
    if (cond) {
      if (debug) Logger::debug("[GurobiCodeGen] SUM cond_str: " + *cond);
      gen += " if " + *cond;
    }
    if (debug) Logger::debug("[GurobiCodeGen] SUM generated quicksum: gp.quicksum(" + gen + ")");
    return "gp.quicksum(" + gen + ")";
  }

  // A sum of comparisons: one binary per term, collected in a list (a map of
  // lists keyed by the scope when sum-bound variables enclose it).
  const GeneratorCheckpoint cp = _checkpoint();
  try {
    const int base_level = indent_level;
    // The counter starts at 1 for the first sum of comparisons and numbers both the list and its
    // auxiliaries.
    _sum_cmp_counter = _sum_cmp_counter.value_or(0) + 1;
    const std::string list_name = _aux_name("_cmp_sum_list_" + std::to_string(*_sum_cmp_counter));
    auto meta = std::make_shared<ComparisonSumMeta>();
    meta->list_name = list_name;
    meta->scope_vars = scope.vars;
    meta->loop_context = _loop_context;
    // The record is registered before any line is written, under the node and under the key when
    // one exists, so a later identical sum finds it.
    _register_comparison_sum(expr_node, key, meta);
    const std::string count_name = list_name + "_len";
    std::string target = list_name;
    std::string scope_key;
    // Without scope, a flat list and one count are written. With scope, a dict of lists and a dict
    // of counts are written inside loops over the scope variables, with one entry per scope key.
    if (scope.empty()) {
      _add_code_line(list_name + " = []  # auxiliaries for sum of comparisons");
    } else {
      _add_code_line(list_name + " = {}  # scoped auxiliaries for sum of comparisons");
      _add_code_line(count_name + " = {}");
      meta->len_name = count_name;
      _open_scope_loops(scope);
      _enter_script_loops(scope.vars);
      IteratorMap self_map;
      for (std::size_t k = 0; k < scope.vars.size(); ++k) self_map.set(scope.vars[k], scope.script_vars[k]);
      scope_key = _format_scope_key_expr(scope.vars, self_map);
      target = list_name + "[" + scope_key + "]";
      _add_code_line(target + " = []");
    }
    // Indentation inside the scope loops is remembered so that the count line can be written after
    // the term loop closes.
    const int scope_level = indent_level;
    _open_loop(_construct_loop_header(script_vars, loop_ranges));
    _enter_script_loops(loop_vars);
    if (!index_constraint.is_none()) {
      // The filter becomes an if statement inside the term loop, with one more indent level for
      // the lines that follow.
      _add_code_line("if " + _traverse_expression(index_constraint, new_iterators) + ":");
      ++indent_level;
    }
    const Value& left_node = inner_unwrapped["left"];
    const Value& right_node = inner_unwrapped["right"];
    const std::string op = text_of(inner_unwrapped["op"]);
    const std::string left_expr = _traverse_expression(left_node, new_iterators);
    const std::string right_expr = _traverse_expression(right_node, new_iterators);
    // The auxiliary name carries the sum's number and the script iterator names: sum 2 over i and
    // j gives a name built from "cmp_aux_2_i_j".
    const std::string aux = _aux_name("cmp_aux_" + std::to_string(*_sum_cmp_counter) + "_" + join(script_vars, "_"));
    _add_code_line(aux + " = model.addVar(vtype=GRB.BINARY)  # reified (" + left_expr + " " + op + " " + right_expr +
                   ")");
    // The comparison is marked integer-valued only when both sides are, and the reification code
    // uses this flag.
    const bool whole = _is_integer_valued(left_node, new_iterators) && _is_integer_valued(right_node, new_iterators);
    for (const std::string& l :
         split_lines(_emit_reify_comparison(left_node, right_node, left_expr, right_expr, op, aux, whole)))
      _add_code_line(l);
    _add_code_line(target + ".append(" + aux + ")");
    // Dropping back to the scope level ends the term loop; only the flat case records a count
    // variable on the record.
    indent_level = scope_level;
    if (scope.empty()) {
      _add_code_line(count_name + " = len(" + list_name + ")  # cardinality of comparison terms");
      meta->len_var = count_name;
    } else {
      _add_code_line(count_name + "[" + scope_key + "] = len(" + target + ")  # cardinality of comparison terms");
    }
    // Indentation returns to where the sum started, which leaves the scope loops as well.
    indent_level = base_level;
    return "gp.quicksum(" + _comparison_sum_accessors(*meta, current_iterators).first + ")";
  } catch (...) {
    _rollback(cp);
    throw;
  }
}

}  // namespace milp_emitter
