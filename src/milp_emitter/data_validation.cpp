// Data validation helpers of the data section: range-bound evaluation, the
// shape check of parameter data against the declared dimensions, set
// elements and data keys, and the flattening of nested data into maps keyed
// by tuples of dimension labels.
#include "milp_emitter/data_validation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

namespace milp_emitter {

using mavrek::Exception;
using mavrek::SemanticError;
using mavrek::TypeError;

namespace {

// Declaration types accepted when a range name is looked up as an inline range declaration, as
// opposed to range data.
const std::vector<std::string_view> kInlineRange = {ast::kRangeDeclarationInline};
// Declaration types that can carry a set's elements in their "value" field; resolve_set_elems
// falls back to them when the working data has no entry for the set.
const std::vector<std::string_view> kSetTypes = {ast::kTypedSet, ast::kTypedSetExternal, ast::kSetDeclaration,
                                                 ast::kSetOfTuples, ast::kSetOfTuplesExternal};

// Text of a dimension's name for messages (the name, or None).
std::string name_text(const Value& node) { return mavrek::py_str(node.is_map() ? node.get("name") : Value()); }

// A leaf of a range bound as a number: ints stay, booleans count 0/1, floats
// stay (the whole-number test comes at the end), texts must hold a decimal
// integer; everything else is a conversion error.
Value bound_number(const Value& v) {
  // Booleans become the integers 0 and 1, so a bound of true reads as 1.
  if (v.is_bool()) return Value(static_cast<std::int64_t>(v.as_bool() ? 1 : 0));
  if (v.is_int() || v.is_float()) return v;
  // Any other leaf goes through the Python-style int conversion, which throws for texts that are
  // not decimal integers and for every other kind.
  return mavrek::py_int(v);
}

}  // namespace

// True only for a non-empty, even-length list whose items alternate a text label and a number or
// boolean value: ["a", 1, "b", 2.5] passes, while ["a", 1, "b"] fails on length and ["a", "b"]
// fails on its value.
bool is_label_value_list(const Value& data) {
  if (!data.is_list() || data.size() == 0 || data.size() % 2 != 0) return false;
  const std::vector<Value>& items = data.items();
  for (std::size_t i = 0; i < items.size(); i += 2) {
    if (!items[i].is_str() || !(items[i + 1].is_number() || items[i + 1].is_bool())) return false;
  }
  return true;
}

// A range bound as the modeller wrote it, for messages: numbers, names and
// arithmetic (anything else as "?").
std::string bound_text(const Value& node) {
  if (is_type(node, ast::kNumber)) return mavrek::py_str(node.get("value"));
  if (is_type(node, ast::kName)) return mavrek::py_str(node.get("value"));
  // Operands are joined to the operator with no spaces or parentheses, so a binop of name n, op +,
  // number 1 reads n+1.
  if (is_type(node, ast::kBinop)) {
    return bound_text(node.get("left")) + mavrek::py_str(node.get("op")) + bound_text(node.get("right"));
  }
  return "?";
}

// Names a dimension for key messages: set 'S', range 'R', or for an inline range its written
// bounds, as in range 1..n.
std::string dimension_text(const Value& dim) {
  if (is_type(dim, ast::kNamedSetDimension)) return "set '" + name_text(dim) + "'";
  if (is_type(dim, ast::kNamedRangeDimension)) return "range '" + name_text(dim) + "'";
  return "range " + bound_text(dim.get("start")) + ".." + bound_text(dim.get("end"));
}

namespace {

// Counts the integers in start..end inclusive, so 1..5 gives 5 and 5..3 gives -1. The checked
// arithmetic throws an overflow error instead of wrapping, which check_shape turns into a message
// about the range.
std::int64_t checked_len_diff(std::int64_t start, std::int64_t end) {
  return mavrek::checked_add(mavrek::checked_sub(end, start), 1);
}

}  // namespace

// Binds the pass to the generator whose static helpers and error reporting it uses, and to the
// data it validates.
DataPass::DataPass(GurobiCodeGenerator& generator, const Value& data) : gen(generator), data_dict(data) {}

// ---------------------------------------------------------------------------
// Range bounds
// ---------------------------------------------------------------------------

Value DataPass::eval_value(const Value& expr, const Value& lookup, TypeRead mode, const std::string& range_name) const {
  Value type;
  // Strict mode reads the node type through _req. The other mode first demands a map, then reads
  // the type with get, so a node without one ends in the generic error below.
  if (mode == TypeRead::Strict) {
    type = GurobiCodeGenerator::_req(expr, "type");
  } else {
    if (!expr.is_map()) throw Exception("Unsupported range bound expr: " + mavrek::py_str(expr));
    type = expr.get("type");
  }
  if (type.is_str()) {
    const std::string& t = type.as_str();
    if (t == ast::kNumber) return bound_number(GurobiCodeGenerator::_req(expr, "value"));
    if (t == ast::kName) {
      const Value& key = GurobiCodeGenerator::_req(expr, "value");
      // A name absent from a map lookup never falls through: missing_bound always ends in an
      // exception.
      if (lookup.is_map() && !lookup.contains(key)) missing_bound(key, range_name);
      return bound_number(lookup[key]);
    }
    // A negated bound, as in `-n..n`.
    if (t == ast::kUminus) {
      // The operand is evaluated in the same mode and with the same lookup, so -n with n = 4
      // yields -4.
      return mavrek::py_neg(eval_value(GurobiCodeGenerator::_req(expr, "value"), lookup, mode, range_name));
    }
    if (t == ast::kBinop) {
      const Value& op = GurobiCodeGenerator::_req(expr, "op");
      const Value& left_node = GurobiCodeGenerator::_req(expr, "left");
      const Value& right_node = GurobiCodeGenerator::_req(expr, "right");
      // Both operands are evaluated before the operator is checked, so an error inside an operand
      // is reported ahead of an unsupported operator.
      Value left = eval_value(left_node, lookup, mode, range_name);
      Value right = eval_value(right_node, lookup, mode, range_name);
      // Only operators the generator knows are applied, e.g. n*2 with n = 3 yields 6. An unknown
      // operator in the lax mode falls through to the generic error below.
      if (op.is_str() && GurobiCodeGenerator::_find_operator(op.as_str()) != nullptr) {
        return GurobiCodeGenerator::_apply_operator(op.as_str(), left, right);
      }
      if (mode == TypeRead::Strict) {
        throw Exception("Unsupported binop in range bound expr: " + mavrek::py_str(op));
      }
    }
  }
  throw Exception("Unsupported range bound expr: " + mavrek::py_str(expr));
}

std::int64_t DataPass::eval_bound(const Value& expr, const Value& lookup, TypeRead mode,
                                  const std::string& range_name) const {
  // The evaluated bound, possibly a float such as 7/2, is handed to _whole_range_bound, which
  // turns it into a 64-bit integer; range_name is passed along for its messages.
  return GurobiCodeGenerator::_whole_range_bound(range_name, eval_value(expr, lookup, mode, range_name));
}

void DataPass::missing_bound(const Value& name, const std::string& range_name) const {
  // For an external parameter the generator's own missing-data report runs first. If that returns,
  // the range-specific error below is thrown.
  const Value decl = find_declaration(name);
  if (is_type(decl, ast::kParameterExternal) || is_type(decl, ast::kParameterExternalIndexed) ||
      is_type(decl, ast::kParameterExternalExplicit) || is_type(decl, ast::kParameterExternalExplicitIndexed)) {
    gen._missing_parameter_data(decl);
  }
  throw SemanticError("Range '" + range_name + "' takes a bound from '" + mavrek::py_str(name) +
                      "', which has no value in the data.");
}

// Bounds are taken from the first source that has them: expressions on the node itself, then an
// inline range declaration of that name, then range data in working_data. Only when all three lack
// bounds does the error below fire.
std::pair<std::int64_t, std::int64_t> DataPass::get_range_bounds(const Value& rng_dim) const {
  const Value name = rng_dim.get("name");
  const std::string label = mavrek::py_str(name);
  const Value start = rng_dim.get("start");
  const Value end = rng_dim.get("end");
  if (start.is_map() && end.is_map()) {
    // The start is evaluated before the end, so an error in the start bound is the one reported.
    std::int64_t s = eval_expr_bound(start, label);
    return {s, eval_expr_bound(end, label)};
  }
  const Value decl = find_declaration(name, kInlineRange);
  if (decl.is_map()) {
    std::int64_t s = eval_expr_bound(GurobiCodeGenerator::_req(decl, "start"), label);
    return {s, eval_expr_bound(GurobiCodeGenerator::_req(decl, "end"), label)};
  }
  // An unnamed dimension skips the data lookup entirely.
  const Value data = name.is_none() ? Value() : working_data.get(name);
  // Range data holds plain values rather than expressions, so its bounds skip expression
  // evaluation and only get the number conversion and the whole-number test.
  if (is_type(data, ast::kRangeData)) {
    std::int64_t s =
        GurobiCodeGenerator::_whole_range_bound(label, bound_number(GurobiCodeGenerator::_req(data, "start")));
    return {s, GurobiCodeGenerator::_whole_range_bound(label, bound_number(GurobiCodeGenerator::_req(data, "end")))};
  }
  throw SemanticError("Named range '" + label + "' has no bounds.");
}

// ---------------------------------------------------------------------------
// Shape check
// ---------------------------------------------------------------------------

Value DataPass::declaration_line(const std::string& name) const {
  // The declaration's line number for messages, or None when the name has no map declaration.
  const Value decl = find_declaration(Value(name));
  return decl.is_map() ? decl.get("lineno") : Value();
}

// dim_number is 1-based; with p, 4, "I", 3 and 2 it reads "Parameter 'p' data length 4 does not
// match declared dimension 'I' of length 3 at dimension 2."
std::string DataPass::length_message(const std::string& name, std::size_t actual, const Value& dim_name,
                                     std::int64_t expected, std::size_t dim_number) {
  return "Parameter '" + name + "' data length " + std::to_string(actual) + " does not match declared dimension '" +
         mavrek::py_str(dim_name) + "' of length " + std::to_string(expected) + " at dimension " +
         std::to_string(dim_number) + ".";
}

// Walks the nested data one dimension per call, starting at dims_list[first], with dim as the
// 0-based depth. For p over 1..3 and a two-element set S, the data [[1,2],[3,4],[5,6]] passes: the
// outer length is 3, then each row has length 2.
void DataPass::check_shape(const Value& param_data, const std::vector<Value>& dims_list, std::size_t first,
                           const Value& data_map, const std::string& name, std::size_t dim) const {
  const bool debug = Logger::enabled(LogLevel::Debug);
  // Past the last dimension the data is a leaf, and its own form is not checked here.
  if (first >= dims_list.size()) {
    if (debug) Logger::debug("shape " + name + ": reached scalar at dim " + std::to_string(dim));
    return;
  }
  const Value& node = dims_list[first];
  const std::size_t remaining = dims_list.size() - first;
  std::optional<std::int64_t> expected;
  const Value type = node.get("type");
  Value dim_name = node.get("name");
  if (is_type(node, ast::kNamedRangeDimension)) {
    const Value& rname = GurobiCodeGenerator::_req(node, "name");
    const Value decl = find_declaration(rname, kInlineRange);
    // Without an inline declaration of that range name no expected length is known, so this
    // dimension goes unchecked.
    if (!decl.is_none()) {
      const std::string label = mavrek::py_str(rname);
      try {
        // Only an overflow is caught here; any other error in evaluating the bounds propagates to
        // the caller.
        std::int64_t s = eval_bound(GurobiCodeGenerator::_req(decl, "start"), data_map, TypeRead::Strict, label);
        std::int64_t e = eval_bound(GurobiCodeGenerator::_req(decl, "end"), data_map, TypeRead::Strict, label);
        expected = checked_len_diff(s, e);
      } catch (const mavrek::OverflowError&) {
        // A bound, or the number of the range's integers, beyond a 64-bit
        // integer: the data that sets the bounds is too large.
        const Value range_line = declaration_line(label);
        throw SemanticError(
            located("The range '" + label + "'" +
                        (range_line.is_int() ? " (line " + mavrek::py_str(range_line) + " of the model)" : "") +
                        " that '" + name + "' is declared over goes beyond 64-bit integers (a bound, or the " +
                        "number of its integers, is too large); check the data its bounds read.",
                    name),
            declaration_line(name));
      }
    }
  } else if (is_type(node, ast::kRangeIndex)) {
    // An inline range, named in messages by its bounds as written; bounds
    // that cannot be computed here are reported where they are read.
    dim_name = Value(bound_text(node.get("start")) + ".." + bound_text(node.get("end")));
    try {
      std::int64_t s =
          eval_bound(GurobiCodeGenerator::_req(node, "start"), data_map, TypeRead::Strict, dim_name.as_str());
      std::int64_t e =
          eval_bound(GurobiCodeGenerator::_req(node, "end"), data_map, TypeRead::Strict, dim_name.as_str());
      // Any failure to compute the bounds only drops the length check for this dimension.
      expected = checked_len_diff(s, e);
    } catch (const Exception&) {
      expected.reset();
    }
  } else if (is_type(node, ast::kNamedSetDimension)) {
    const Value& sname = GurobiCodeGenerator::_req(node, "name");
    const Value set_data = data_map.get(sname);
    if (!set_data.is_none()) {
      const Value* elements = set_data.is_map() ? set_data.find("elements") : nullptr;
      // A set given as a map is measured by its "elements" entry; otherwise the set data itself is
      // measured. A set with no data leaves the length unknown.
      expected = static_cast<std::int64_t>(elements != nullptr ? elements->size() : set_data.size());
    }
  }
  if (debug) {
    Logger::debug("shape " + name + ": dim " + std::to_string(dim + 1) +
                  " expected_len=" + (expected ? std::to_string(*expected) : std::string("None")) +
                  " actual=" + (param_data.is_sequence() ? std::to_string(param_data.size()) : "scalar") +
                  " dim_type=" + mavrek::py_str(type) + " dim_name=" + name_text(node));
  }
  // With no known length the walk stops here, so dimensions below this one are not checked in this
  // call either.
  if (!expected) return;
  // A scalar where remaining dimensions are still expected, e.g. 5 given for a 2-D parameter, is a
  // shape error.
  if (!param_data.is_sequence()) {
    if (debug) {
      Logger::debug("shape error " + name + ": expected " + std::to_string(remaining) + "D array, got scalar at dim " +
                    std::to_string(dim + 1));
    }
    throw SemanticError("Parameter '" + name + "' expected a " + std::to_string(remaining) +
                        "D array, got scalar at dimension " + std::to_string(dim + 1) + ".");
  }
  const std::size_t actual = param_data.size();
  if (static_cast<std::int64_t>(actual) != *expected) {
    if (debug) {
      Logger::debug("shape error " + name + ": data length " + std::to_string(actual) +
                    " does not match declared dimension '" + name_text(node) + "' length " + std::to_string(*expected) +
                    " at dim " + std::to_string(dim + 1));
    }
    throw SemanticError(length_message(name, actual, dim_name, *expected, dim + 1));
  }
  // Only when deeper dimensions remain does each element get checked against the next dimension.
  if (remaining > 1) {
    const std::vector<Value>& items = param_data.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      check_shape(items[i], dims_list, first + 1, data_map, name, dim + 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Set elements and data keys
// ---------------------------------------------------------------------------

Value DataPass::to_key(const Value& x) {
  // Turns data into keys: non-sequences stay as they are, a flat tuple is kept, and lists or
  // nested sequences become tuples all the way down. For example, ["a", [1, 2]] becomes ("a", (1,
  // 2)).
  if (!x.is_sequence()) return x;
  const std::vector<Value>& items = x.items();
  bool nested = false;
  for (const Value& item : items) nested = nested || item.is_sequence();
  if (x.is_tuple() && !nested) return x;
  std::vector<Value> out;
  out.reserve(items.size());
  for (const Value& item : items) out.push_back(to_key(item));
  return Value::tuple(std::move(out));
}

// A map carrying "elements" is unwrapped and None gives no elements. Sequences and sets yield
// their items and anything else is iterated; every element is then keyed with to_key.
std::vector<Value> DataPass::normalize_set_elems(const Value& obj) {
  Value source = obj;
  if (obj.is_map()) {
    if (const Value* elements = obj.find("elements")) source = *elements;
  }
  if (source.is_none()) return {};
  std::vector<Value> out = source.is_sequence() || source.is_set() ? source.items() : source.iterate();
  for (Value& item : out) item = to_key(item);
  return out;
}

// Data in working_data takes precedence over a value written in the set's declaration. When
// neither exists the result is empty, and callers treat the dimension's labels as unknown.
DimLabels DataPass::resolve_set_elems(const Value& set_name) const {
  const Value data = working_data.get(set_name);
  if (!data.is_none()) return LabelList(normalize_set_elems(data));
  const Value decl = find_declaration(set_name, kSetTypes);
  if (decl.is_none()) return std::nullopt;
  const Value value = decl.get("value");
  if (value.is_none()) return std::nullopt;
  return LabelList(normalize_set_elems(value));
}

// True only for a named set dimension whose declaration is a set of tuples, whether inline or
// external.
bool DataPass::is_tuple_set_dim(const Value& dim_node) const {
  if (!is_type(dim_node, ast::kNamedSetDimension)) return false;
  const Value decl = find_declaration(dim_node.get("name"));
  return is_type(decl, ast::kSetOfTuples) || is_type(decl, ast::kSetOfTuplesExternal);
}

// A full key has one part per dimension, and each part is a sequence exactly when its dimension is
// a tuple set. Over (S, T) with T a tuple set, ("a", ("x", 1)) is full but ("a", "x") is not.
bool DataPass::is_full_key(const Value& k) const {
  if (!k.is_sequence()) return false;
  const std::vector<Value>& parts = k.items();
  if (parts.size() != dims.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (is_tuple_set_dim(dims[i]) != parts[i].is_sequence()) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Dimension labels and flattening
// ---------------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> DataPass::dim_bounds(const Value& dim_spec) const {
  if (is_type(dim_spec, ast::kRangeIndex)) {
    const Value& start = GurobiCodeGenerator::_req(dim_spec, "start");
    const Value& end = GurobiCodeGenerator::_req(dim_spec, "end");
    // An unnamed range is named in messages by its bounds, as written.
    const std::string label = bound_text(start) + ".." + bound_text(end);
    std::int64_t s = eval_expr_bound(start, label);
    return {s, eval_expr_bound(end, label)};
  }
  // A named range: the bounds the node carries, else those of the range's
  // declaration or of range data.
  return get_range_bounds(dim_spec);
}

// Builds a lazy run of integers instead of a stored list, e.g. 3..5 holds start 3 and count 3.
// When end is below start, the count keeps its initial value.
LabelList LabelList::integers(std::int64_t start, std::int64_t end) {
  LabelList labels;
  labels.is_range_ = true;
  labels.start_ = start;
  if (end >= start) {
    // Checked arithmetic makes a span wider than 64-bit integers throw rather than wrap.
    const std::int64_t count = mavrek::checked_add(mavrek::checked_sub(end, start), 1);
    labels.count_ = static_cast<std::size_t>(count);
  }
  return labels;
}

std::vector<Value> LabelList::to_vector() const {
  if (!is_range_) return items_;
  std::vector<Value> out;
  out.reserve(count_);
  // A range is expanded by indexing each position in turn, so labels are produced only when a
  // vector is asked for.
  for (std::size_t j = 0; j < count_; ++j) out.push_back((*this)[j]);
  return out;
}

DimLabels DataPass::dim_labels(const Value& dim_spec) const {
  if (is_type(dim_spec, ast::kNamedSetDimension)) {
    // A set's labels may be empty here (nullopt) when neither data nor a declaration gives its
    // elements.
    return resolve_set_elems(GurobiCodeGenerator::_req(dim_spec, "name"));
  }
  if (is_type(dim_spec, ast::kNamedRangeDimension) || is_type(dim_spec, ast::kRangeIndex)) {
    auto [s, e] = dim_bounds(dim_spec);
    return LabelList::integers(s, e);
  }
  dim_spec.get("type");  // a node that is not a map fails like any map read
  return std::nullopt;
}

// Only ranges have a start; for sets the start is unknown, and pos_to_label then falls back to
// 1-based positions.
std::optional<std::int64_t> DataPass::dim_start(const Value& dim_spec) const {
  if (is_type(dim_spec, ast::kNamedRangeDimension) || is_type(dim_spec, ast::kRangeIndex)) {
    return dim_bounds(dim_spec).first;
  }
  return std::nullopt;
}

// Picks the label for position j of a row at dimension dim_idx. It depends on labels_per_dim and
// starts_per_dim having been filled for every dimension beforehand.
Value DataPass::pos_to_label(std::size_t dim_idx, std::size_t j, std::optional<std::size_t> provided_len) const {
  const DimLabels& labels = labels_per_dim[dim_idx];
  // Labels are used when no row length is given or the row length matches them; a row of a
  // different length falls to the start-based numbering below.
  if (labels && (!provided_len || labels->size() == *provided_len)) {
    if (j < labels->size()) return (*labels)[j];
    return Value(static_cast<std::int64_t>(j) + 1);
  }
  // A shorter row over a range uses start plus position: over 0..4, a row of 3 gets labels 0, 1,
  // 2.
  if (const auto& start = starts_per_dim[dim_idx]) {
    return Value(mavrek::checked_add(*start, static_cast<std::int64_t>(j)));
  }
  // With no labels and no start, positions count from 1.
  return Value(static_cast<std::int64_t>(j) + 1);
}

// Each leaf is stored in dict_val under the tuple of labels leading to it, e.g. [[1,2],[3,4]] over
// 1..2 × 1..2 gives (1,1): 1, (1,2): 2, (2,1): 3, (2,2): 4.
void DataPass::flatten(const Value& node, std::size_t dim_idx, std::vector<Value>& prefix) {
  walk_levels(node, dim_idx, prefix,
              [this](const std::vector<Value>& key, const Value& leaf) { dict_val.set_item(Value::tuple(key), leaf); });
}

// Depth-first walk that hands each leaf and its full label path to store. prefix gets a label
// pushed before each descent and popped after, so the caller's vector comes back unchanged.
void DataPass::walk_levels(const Value& node, std::size_t dim_idx, std::vector<Value>& prefix, const LeafSink& store) {
  const bool last = dim_idx + 1 == dims.size();
  auto store_or_descend = [&](const Value& label, const Value& child) {
    prefix.push_back(label);
    // At the last dimension the child is stored as it is, even when it is itself a list.
    if (last) {
      store(prefix, child);
    } else {
      walk_levels(child, dim_idx + 1, prefix, store);
    }
    prefix.pop_back();
  };
  if (node.is_map()) {
    // Map keys become labels directly through to_key; their order is the map's entry order.
    for (const auto& [key, child] : node.entries()) store_or_descend(to_key(key), child);
    return;
  }
  if (node.is_sequence()) {
    const std::vector<Value>& items = node.items();
    // A row longer than the range it runs over, or of another length than
    // the set, is a data error, reported as the shape check reports it. A
    // shorter row over a range covers the range's first labels; a read of
    // one it leaves out is refused where it is read.
    const DimLabels& labels = labels_per_dim[dim_idx];
    // For example, a set of 3 labels with a row of 2 is an error; a range of 5 with a row of 3 is
    // accepted; a range of 3 with a row of 4 is an error.
    if (labels && labels->size() != items.size() && (!labels->is_range() || items.size() > labels->size())) {
      throw SemanticError(length_message(param_name, items.size(), dims[dim_idx].get("name"),
                                         static_cast<std::int64_t>(labels->size()), dim_idx + 1));
    }
    for (std::size_t j = 0; j < items.size(); ++j) store_or_descend(pos_to_label(dim_idx, j, items.size()), items[j]);
    return;
  }
  // A scalar met where a level is expected counts as a one-item row: it takes the sole label of a
  // one-label dimension, else the range start or 1.
  store_or_descend(pos_to_label(dim_idx, 0, 1), node);
}

std::optional<std::pair<std::string, std::size_t>> DataPass::flatten_literal(const Value& node, std::string head) {
  // Every key is distinct when no dimension repeats a label: the keys of one
  // map are distinct, and so are the labels or positions of one list.
  try {
    // Only listed labels are checked for repeats; range labels are distinct integers by
    // construction.
    for (const DimLabels& labels : labels_per_dim) {
      if (!labels || labels->is_range()) continue;
      std::unordered_set<Value, mavrek::ValueHash, mavrek::ValueEq> seen;
      for (const Value& label : labels->items()) {
        // A repeated label would make two leaves share one key, so no literal is built.
        if (!seen.insert(label).second) return std::nullopt;
      }
    }
  } catch (const TypeError&) {
    return std::nullopt;  // a label that cannot be a key: the map path drops the parameter
  }
  std::string text = std::move(head);
  text += '{';
  std::size_t count = 0;
  std::vector<Value> prefix;
  // Appends "(k1, k2): v" for each leaf, written with _literal, and counts the entries written.
  walk_levels(node, 0, prefix, [&](const std::vector<Value>& key, const Value& leaf) {
    if (count++ > 0) text += ", ";
    text += '(';
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (i > 0) text += ", ";
      text += GurobiCodeGenerator::_literal(key[i]);
    }
    // A one-part key gets a trailing comma, so it is written as a one-element tuple rather than a
    // parenthesised value.
    if (key.size() == 1) text += ',';
    text += "): ";
    text += GurobiCodeGenerator::_literal(leaf);
  });
  text += '}';
  return std::make_pair(std::move(text), count);
}

// True only when there is at least one dimension and every one is a named set whose non-empty map
// declaration is a plain set kind, not a set of tuples.
bool DataPass::all_named_scalar_set_dims(const Value& pdecl) const {
  const std::vector<Value> decl_dims = dims_of(pdecl, true);
  if (decl_dims.empty()) return false;
  for (const Value& d : decl_dims) {
    if (!is_type(d, ast::kNamedSetDimension)) return false;
    const Value decl = find_declaration(d.get("name"));
    if (!decl.is_map() || decl.empty()) return false;
    if (!is_type(decl, ast::kTypedSet) && !is_type(decl, ast::kTypedSetExternal) &&
        !is_type(decl, ast::kSetDeclaration)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

std::vector<Value> DataPass::dims_of(const Value& decl, bool none_is_empty) {
  // A declaration without "dimensions" has none.
  const Value* d = decl.find("dimensions");
  if (d == nullptr) return {};
  if (d->is_none()) {
    if (none_is_empty) return {};
    // Mirrors the error Python raises for len(None) when None is not to be read as empty.
    throw TypeError("object of type 'NoneType' has no len()");
  }
  if (!d->is_sequence()) {
    // When asked to, a falsy non-sequence value also counts as no dimensions; otherwise the value
    // is iterated.
    if (none_is_empty && !d->truthy()) return {};
    return d->iterate();
  }
  return d->items();
}

std::string DataPass::json_text(const Value& v) {
  switch (v.kind()) {
    case mavrek::Kind::None: return "None";
    case mavrek::Kind::Float:
      // Infinities and NaN have no JSON form, so they take the generator's literal text.
      if (!std::isfinite(v.as_float())) return GurobiCodeGenerator::_literal(v);
      return mavrek::py_float_repr(v.as_float());
    case mavrek::Kind::List:
    // Lists and tuples both become JSON arrays.
    case mavrek::Kind::Tuple: {
      std::string out = "[";
      bool firstItem = true;
      for (const Value& item : v.items()) {
        if (!firstItem) out += ", ";
        firstItem = false;
        out += json_text(item);
      }
      return out + "]";
    }
    case mavrek::Kind::Map: {
      std::string out = "{";
      bool firstItem = true;
      for (const auto& [key, item] : v.entries()) {
        if (!firstItem) out += ", ";
        firstItem = false;
        // JSON object keys are texts; json.dumps writes scalar keys as the
        // text of their JSON form and refuses others.
        if (key.is_str()) {
          // For text keys the JSON-quoted text is written; for other scalar keys below, their JSON
          // form is quoted, so the integer 3 becomes "3".
          out += mavrek::json_quote(key.as_str());
        } else if (key.is_tuple()) {
          throw TypeError("keys must be str, int, float, bool or None, not tuple");
        } else {
          out += mavrek::json_quote(mavrek::json_dumps(key));
        }
        out += ": ";
        out += json_text(item);
      }
      return out + "}";
    }
    // Remaining kinds, such as ints, booleans and texts, take their plain JSON form.
    default: return mavrek::json_dumps(v);
  }
}

std::string DataPass::json_key_text(const Value& key) {
  // Tuple keys have no JSON form, so they take the generator's literal text.
  if (key.is_tuple()) return GurobiCodeGenerator::_literal(key);
  return json_text(key);
}

// ---------------------------------------------------------------------------
// Keys of map data
// ---------------------------------------------------------------------------

void DataPass::check_map_keys() const {
  // For each declared parameter with flat map data, checks that every key part is a label of its
  // dimension. Unless the data came from a [key, value, ...] list, it also checks that every
  // combination of labels has a value.
  for (const auto& [pname, decl] : param_decl_map.entries()) {
    const Value data = working_data_pref.get(pname);
    // Empty data, non-map data and set-shaped data carrying "elements" are skipped.
    if (!data.is_map() || data.size() == 0 || data.contains("elements")) continue;
    // A flat [key, value, ...] list may leave keys out, but names no key
    // outside the dimensions.
    const bool sparse = from_pair_lists.count(mavrek::py_str(pname)) != 0;
    const std::vector<Value> decl_dims = dims_of(decl, true);
    if (decl_dims.empty()) continue;
    // Only flat maps of scalars: nested forms have checks of their own.
    bool flat = true;
    for (const auto& [key, item] : data.entries()) {
      // Multi-dimensional keys must be sequences with one part per dimension, and values must be
      // scalars; otherwise the map is left to other checks.
      if (item.is_sequence() || item.is_map() ||
          (decl_dims.size() > 1 && (!key.is_sequence() || key.size() != decl_dims.size()))) {
        flat = false;
        break;
      }
    }
    if (!flat) continue;
    // The labels of every dimension, as keys; a dimension whose labels are
    // not known here (a computed set, bounds from elsewhere) is not checked.
    std::vector<std::vector<Value>> labels;
    std::vector<Value> label_sets;
    try {
      for (const Value& dim : decl_dims) {
        if (is_type(dim, ast::kNamedSetDimension)) {
          const Value set_data = working_data.get(dim.get("name"));
          const Value elems = set_data.is_map() ? set_data.get("elements") : set_data;
          // Set labels here come only from set data as a list or set; a set known only from its
          // declaration stops the gathering, and the parameter is skipped.
          if (!(elems.is_sequence() || elems.is_set())) break;
        } else if (!is_type(dim, ast::kNamedRangeDimension) && !is_type(dim, ast::kRangeIndex)) {
          break;
        }
        const DimLabels dl = dim_labels(dim);
        if (!dl) break;
        std::vector<Value> keys = dl->to_vector();
        Value set = Value::map();
        bool plain = true;
        for (Value& k : keys) {
          // Once a map label is met, the flag stays false and no further labels go into the lookup
          // set.
          plain = plain && !k.is_map();
          k = to_key(k);
          if (plain) set.set_item(k, Value(true));
        }
        if (!plain) break;
        labels.push_back(std::move(keys));
        label_sets.push_back(std::move(set));
      }
    } catch (const std::exception&) {
      // Any error while gathering labels, such as bounds that cannot be evaluated, skips this
      // parameter.
      continue;
    }
    // A dimension whose labels could not all be gathered leaves the list short, and the parameter
    // is skipped.
    if (labels.size() != decl_dims.size()) continue;

    const std::string name = mavrek::py_str(pname);
    std::size_t valid = 0;
    Value seen = Value::map();
    for (const auto& [key, item] : data.entries()) {
      const Value k = to_key(key);
      for (std::size_t d = 0; d < decl_dims.size(); ++d) {
        // With one dimension the whole key is the part; otherwise the key's d-th item is.
        const Value part = decl_dims.size() == 1 ? k : k.items()[d];
        if (!label_sets[d].contains(part)) {
          throw SemanticError(located("Parameter '" + name + "' has data for key " + mavrek::py_repr(key) + ", but " +
                                          mavrek::py_repr(part) + " is not an element of its declared " +
                                          dimension_text(decl_dims[d]) + ".",
                                      name),
                              declaration_line(name));
        }
      }
      // Distinct keys are counted after to_key, so ["a", 1] and ("a", 1) count once.
      if (!seen.contains(k)) ++valid;
      seen.set_item(k, Value(true));
    }
    std::size_t expected = 1;
    // The number of combinations is the product of the label counts, e.g. 3 × 4 = 12; 12 distinct
    // valid keys means full coverage.
    for (const auto& l : labels) expected *= l.size();
    if (sparse || valid == expected) continue;
    // Some combination of labels has no value: name the first one.
    std::vector<std::size_t> pos(labels.size(), 0);
    while (true) {
      Value k;
      if (labels.size() == 1) {
        // A one-dimensional key is the bare label, the same form as the stored keys.
        k = labels[0][pos[0]];
      } else {
        std::vector<Value> parts;
        for (std::size_t d = 0; d < labels.size(); ++d) parts.push_back(labels[d][pos[d]]);
        k = Value::tuple(std::move(parts));
      }
      if (!seen.contains(k)) {
        std::string dims_text;
        for (std::size_t d = 0; d < decl_dims.size(); ++d) dims_text += (d ? " x " : "") + dimension_text(decl_dims[d]);
        throw SemanticError(located("Parameter '" + name + "' has no value for key " + mavrek::py_repr(k) +
                                        " of its declared " + dims_text + ".",
                                    name) +
                                " Give every key a value in the data.",
                            declaration_line(name));
      }
      std::size_t d = labels.size();
      while (d > 0 && ++pos[d - 1] == labels[d - 1].size()) pos[--d] = 0;
      if (d == 0) break;
    }
  }
}

namespace {

// A part of a key as the data file writes it: "a", 3, <"a", 1>.
std::string key_part_text(const Value& part) {
  // Texts are put in double quotes, tuples in angle brackets with their parts handled the same
  // way, and anything else as its plain text.
  if (part.is_str()) return "\"" + part.as_str() + "\"";
  if (!part.is_tuple()) return mavrek::py_str(part);
  std::string out = "<";
  // The separator is added only once out holds more than the opening bracket, that is, from the
  // second part on.
  for (const Value& item : part.items()) out += (out.size() > 1 ? ", " : "") + key_part_text(item);
  return out + ">";
}

}  // namespace

// Builds a message for reading parameter item name[index] that the data leaves unset. It returns
// one only when the index lies within every dimension's labels; any doubt, or any exception, gives
// none.
std::optional<SemanticError> unset_item_error(const Value& ast, const Value& data_dict, const Value& data_lines,
                                              const std::string& name, const Value& index) {
  try {
    GurobiCodeGenerator gen(ast, data_dict);
    gen.data_lines = data_lines;
    DataPass pass(gen, gen.data_dict);
    // dim_labels reads set data from working_data, so it is filled before labels are resolved.
    pass.working_data = gen.data_dict;
    // The parameter's declaration: the only kind of item read by index
    // whose data can lack an index its dimensions hold.
    Value decl;
    for (const Value& d : gen._opt(ast, "declarations", Value::list()).iterate()) {
      const Value type = d.is_map() ? d.get("type") : Value();
      // Any declaration whose type starts with "parameter_" and whose name matches is taken; the
      // loop does not stop, so the last match wins.
      if (type.is_str() && type.as_str().rfind("parameter_", 0) == 0 && d.get("name") == Value(name)) decl = d;
    }
    if (!decl.is_map() || !index.is_sequence()) return std::nullopt;
    const std::vector<Value> dims = DataPass::dims_of(decl, true);
    const std::vector<Value>& parts = index.items();
    if (dims.empty() || dims.size() != parts.size()) return std::nullopt;
    std::string key_text;
    for (std::size_t i = 0; i < dims.size(); ++i) {
      const DimLabels labels = pass.dim_labels(dims[i]);
      // Unknown or empty labels cannot confirm the index.
      if (!labels || labels->size() == 0) return std::nullopt;
      const Value part = DataPass::to_key(parts[i]);
      if (labels->is_range()) {
        // A range index must be an integer between the range's first and last labels, e.g. 0 and 6
        // are outside 1..5.
        if (!part.is_int() || part.as_int() < (*labels)[0].as_int() ||
            part.as_int() > (*labels)[labels->size() - 1].as_int()) {
          return std::nullopt;
        }
      } else {
        const std::vector<Value>& items = labels->items();
        // Listed labels must contain the index part exactly, compared after to_key.
        if (std::find(items.begin(), items.end(), part) == items.end()) return std::nullopt;
      }
      // The key is rendered in data-file form, so index ("a", 2) gives ["a"][2] and the message
      // names p["a"][2].
      key_text += "[" + key_part_text(part) + "]";
    }
    return SemanticError(pass.located("The data gives no value for '" + name + "'" + key_text + ".", name),
                         pass.declaration_line(name));
  } catch (const Exception&) {
    return std::nullopt;  // the declaration or the data cannot say
  }
}

}  // namespace milp_emitter
