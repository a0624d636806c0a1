// The data section of the script: the .dat data normalised, checked against
// the declared dimensions and written as literals (sets of tuples, typed sets
// with their position maps, tuple arrays, and indexed parameters as maps
// keyed by dimension labels).
//
// The steps run in a fixed order (see DataPass::run); a parameter is offered
// to the literal-writing steps of three passes over the working data until
// one writes it, and a parameter that none writes is left to the
// declarations section.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "mavrek/base/tuple_set_helper.h"
#include "milp_emitter/data_validation.h"
#include "milp_emitter/json_data.h"
#include "milp_emitter/loop_limits.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

using mavrek::SemanticError;
using mavrek::TupleSetHelper;

namespace {

const std::vector<std::string_view> kParamTypes = {
    ast::kParameterExternal,         ast::kParameterExternalIndexed,
    ast::kParameterExternalExplicit, ast::kParameterExternalExplicitIndexed,
    ast::kParameterInline,           ast::kParameterInlineIndexed};
const std::vector<std::string_view> kTypedSetTypes = {ast::kTypedSet, ast::kTypedSetExternal};
const std::vector<std::string_view> kInlineRange = {ast::kRangeDeclarationInline};
const std::vector<std::string_view> kSetTypes = {ast::kSetOfTuples, ast::kSetOfTuplesExternal, ast::kTypedSet,
                                                 ast::kTypedSetExternal, ast::kSetDeclaration};

bool type_in(const Value& type, const std::vector<std::string_view>& types) {
  if (!type.is_str()) return false;
  for (std::string_view t : types) {
    if (type.as_str() == t) return true;
  }
  return false;
}

// A list or tuple as a tuple of its items (one level); anything else as is.
Value one_level_tuple(const Value& v) {
  if (v.is_tuple()) return v;
  if (v.is_list()) return Value::tuple(v.items());
  return v;
}

// A map key normalised for the list-key forms: a tuple as is, a list as the
// tuple of its items, anything else as a one-item tuple.
Value normalised_key(const Value& k) {
  if (k.is_sequence()) return one_level_tuple(k);
  return Value::tuple({k});
}

std::string count_message(const char* what, const std::string& name, std::size_t n) {
  return std::string("Emitting ") + what + " for '" + name + "' with " + std::to_string(n) + " entries";
}

// "{k1: v1, k2: v2}" with keys and items in the data section's JSON forms.
std::string json_map_items(const Value& map, bool integer_keys) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, item] : map.entries()) {
    if (!first) out += ", ";
    first = false;
    out += integer_keys ? mavrek::py_int_repr(key.as_int()) : DataPass::json_key_text(key);
    out += ": ";
    out += DataPass::json_text(item);
  }
  return out + "}";
}

// Maps set_elems[i] to value[i] for every position of set_elems.
Value pair_by_position(const Value& set_elems, const Value& value) {
  Value out = Value::map();
  const std::size_t n = set_elems.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto idx = static_cast<std::int64_t>(i);
    out.set_item(set_elems[idx], value[idx]);
  }
  return out;
}

// The line of positional data ("name = {...}", the name given in `head`)
// written straight from the walk. Applies
// when no dimension repeats a label (compared as map keys), so that every
// position gives a key of its own and the map needs no building.
struct PositionalText {
  bool applicable = false;
  bool abandoned = false;
  bool json = false;  // text is the JSON line already
  std::string text;
  std::size_t count = 0;
};

// The JSON line of positional data that gives every combination of labels
// exactly once in row-major order (a dense array) and whose map literal
// would reach the JSON size limit: the labels of each dimension and the
// values in order, paired again in the script (see json_product_line).
// Nothing when the data is smaller, not dense, or JSON cannot carry it.
std::optional<std::string> dense_json_line(const Value& value, const std::vector<LabelList>& keys_per_dim,
                                           const std::vector<std::vector<std::string>>& label_text,
                                           const std::string& head, std::size_t& count) {
  const std::size_t ndims = keys_per_dim.size();
  std::size_t total = 1;
  for (std::size_t d = 0; d < ndims; ++d) {
    const std::size_t n = label_text[d].size();
    if (n == 0 || n != keys_per_dim[d].size() || total > SIZE_MAX / n) return std::nullopt;
    total *= n;
  }
  // The map literal's size less its values and their separators: every
  // label written once per combination it takes part in, and per entry the
  // parentheses, the label separators, the one-element comma and ": ".
  std::size_t key_chars = 0;
  for (std::size_t d = 0; d < ndims; ++d) {
    std::size_t chars = 0;
    for (const std::string& text : label_text[d]) chars += text.size();
    key_chars += chars * (total / label_text[d].size());
  }
  const std::size_t per_entry = 2 + 2 * (ndims - 1) + (ndims == 1 ? 1 : 0) + 2;
  if (key_chars + (per_entry + 3) * total < kJsonDataMinSize) return std::nullopt;  // values of one character

  std::string values = "[";
  std::vector<std::size_t> next(ndims, 0);  // the position the walk must give next
  std::size_t seen = 0;
  bool dense = true;
  DataPass::flatten_positions(value, [&](const std::vector<std::size_t>& pos, const Value& leaf) {
    if (!dense) return;
    if (pos != next) {
      dense = false;
      return;
    }
    if (seen++ > 0) values += ", ";
    values += GurobiCodeGenerator::_literal(leaf);
    for (std::size_t d = ndims; d-- > 0;) {  // the odometer: last dimension fastest
      if (++next[d] < label_text[d].size()) break;
      next[d] = 0;
    }
  });
  if (!dense || seen != total) return std::nullopt;
  values += ']';
  // The literal: its keys, and the values with their separators and braces.
  if (key_chars + per_entry * total + values.size() < kJsonDataMinSize) return std::nullopt;
  auto line = json_product_line(head, label_text, values);
  if (line) count = total;
  return line;
}

PositionalText positional_literal(const Value& value, const std::vector<LabelList>& keys_per_dim, std::string head) {
  PositionalText out;
  // Texts of the labels, written once per label; a very long range's are
  // written as they are met instead.
  constexpr std::size_t kPrecomputedRange = std::size_t{1} << 22;
  std::vector<std::vector<std::string>> label_text(keys_per_dim.size());
  std::vector<bool> on_the_fly(keys_per_dim.size(), false);
  try {
    for (std::size_t d = 0; d < keys_per_dim.size(); ++d) {
      if (keys_per_dim[d].is_range()) {
        if (keys_per_dim[d].size() > kPrecomputedRange) {
          on_the_fly[d] = true;
          continue;
        }
        label_text[d].reserve(keys_per_dim[d].size());
        for (std::size_t j = 0; j < keys_per_dim[d].size(); ++j) {
          label_text[d].push_back(mavrek::py_int_repr(keys_per_dim[d][j].as_int()));
        }
        continue;
      }
      std::unordered_set<Value, mavrek::ValueHash, mavrek::ValueEq> seen;
      for (const Value& label : keys_per_dim[d].items()) {
        if (!seen.insert(label).second) return out;
        label_text[d].push_back(GurobiCodeGenerator::_literal(label));
      }
    }
  } catch (const mavrek::TypeError&) {
    return out;  // an unhashable label: the map path reports it
  }
  out.applicable = true;
  const std::size_t ndims = keys_per_dim.size();
  if (std::find(on_the_fly.begin(), on_the_fly.end(), true) == on_the_fly.end()) {
    if (auto line = dense_json_line(value, keys_per_dim, label_text, head, out.count)) {
      out.text = std::move(*line);
      out.json = true;
      return out;
    }
  }
  out.text = std::move(head);
  out.text += '{';
  DataPass::flatten_positions(value, [&](const std::vector<std::size_t>& pos, const Value& leaf) {
    if (out.abandoned) return;
    if (pos.size() != ndims) {
      out.abandoned = true;
      return;
    }
    for (std::size_t d = 0; d < ndims; ++d) {
      if (pos[d] >= keys_per_dim[d].size()) {
        out.abandoned = true;
        return;
      }
    }
    if (out.count++ > 0) out.text += ", ";
    out.text += '(';
    for (std::size_t d = 0; d < ndims; ++d) {
      if (d > 0) out.text += ", ";
      if (on_the_fly[d]) {
        out.text += mavrek::py_int_repr(keys_per_dim[d][pos[d]].as_int());
      } else {
        out.text += label_text[d][pos[d]];
      }
    }
    if (ndims == 1) out.text += ',';
    out.text += "): ";
    out.text += GurobiCodeGenerator::_literal(leaf);
  });
  out.text += '}';
  return out;
}

}  // namespace

void GurobiCodeGenerator::_generate_data_declarations(const Value& data) {
  DataPass pass(*this, data);
  pass.run();
}

// ---------------------------------------------------------------------------

bool DataPass::has_declarations() const { return gen.ast.is_map() && gen.ast.find("declarations") != nullptr; }

const std::vector<Value>& DataPass::declarations() const { return gen.ast["declarations"].items(); }

const std::vector<const Value*>& DataPass::declarations_named(const Value& name) const {
  if (!declarations_by_name_) {
    declarations_by_name_.emplace();
    if (has_declarations()) {
      for (const Value& decl : declarations()) {
        const Value* decl_name = decl.is_map() ? decl.find("name") : nullptr;
        if (decl_name != nullptr && decl_name->is_str()) (*declarations_by_name_)[decl_name->as_str()].push_back(&decl);
      }
    }
  }
  static const std::vector<const Value*> kNone;
  if (!name.is_str()) return kNone;
  auto it = declarations_by_name_->find(name.as_str());
  return it == declarations_by_name_->end() ? kNone : it->second;
}

Value DataPass::find_declaration(const Value& name) const {
  const auto& named = declarations_named(name);
  return named.empty() ? Value() : *named.front();
}

Value DataPass::find_declaration(const Value& name, const std::vector<std::string_view>& types) const {
  for (const Value* decl : declarations_named(name)) {
    const Value* type = decl->find("type");
    if (type == nullptr || !type->is_str()) continue;
    for (const auto& t : types)
      if (type->as_str() == t) return *decl;
  }
  return Value();
}

void DataPass::write_assignment(const std::string& opl_name, const std::string& literal_text) {
  gen._add_data_line(gen._script_name(opl_name) + " = " + literal_text);
}

void DataPass::write_typed_set(const std::string& opl_name, const Value& elements) {
  std::string elems_str;
  bool first = true;
  for (const Value& e : elements.iterate()) {
    if (!first) elems_str += ", ";
    first = false;
    elems_str += GurobiCodeGenerator::_literal(e);
  }
  const std::string set_name = gen._script_name(opl_name);
  gen._add_data_line(set_name + " = [" + elems_str + "]");
  gen._add_code_line(gen._derived_name(opl_name, "_index") + " = {v:i for i,v in enumerate(" + set_name + ")}");
}

bool DataPass::write_range_json(const std::string& opl_name, std::int64_t first, std::int64_t last,
                                const std::vector<Value>& cells) {
  // The map literal {first: v, ...}: the values list's size (its brackets
  // and separators stand for the braces and separators) plus each key and
  // its ": ". Below the JSON size limit the literal stays as it is.
  std::string values = "[";
  std::size_t key_chars = 0;
  for (std::size_t j = 0; j < cells.size(); ++j) {
    if (j) values += ", ";
    values += json_text(cells[j]);
    key_chars += mavrek::py_int_repr(first + static_cast<std::int64_t>(j)).size() + 2;
  }
  values += ']';
  if (values.size() + key_chars < kJsonDataMinSize) return false;
  const auto lines = json_range_line(gen._script_name(opl_name) + " = ", first, last, values);
  if (!lines) return false;
  std::string().swap(values);
  add_code_lines(*lines);
  gen.dict_params.insert(opl_name);
  return true;
}

void DataPass::add_code_lines(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    gen._add_code_line(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
}

void DataPass::run() {
  Logger::debug("Entering _generate_data_declarations");
  if (!data_dict.is_map()) data_dict = Value::map();
  refuse_non_finite_numbers();
  if (has_declarations()) {
    check_declared_types();
    expand_set_ranges();
    normalise_tuple_sets();
    precheck_parameters();
  }
  gen._add_code_line("# Data from .dat file");
  declared_structures();
  build_working_data();
  check_one_dim_maps();
  if (has_declarations()) {
    check_map_keys();
    check_nested_map_keys();
  }
  positional_pass();

  // Second pass: map data with list keys, label-based flattening, and the
  // shape check of list data that no step wrote.
  const std::vector<Value::Entry> items = working_data_pref.entries();
  for (const auto& [key, value] : items) {
    const std::string name = text_of(key);
    if (already_emitted.count(name) != 0) continue;
    const Value* pdecl = param_decl_map.find(key);
    if (pdecl == nullptr) continue;
    if (map_with_list_keys(name, value, *pdecl)) continue;
    if (label_flatten(name, value, *pdecl)) continue;
    if (!value.is_none() && value.is_sequence()) {
      check_shape(value, dims_of(*pdecl, true), 0, working_data, name);
    }
  }

  // Third pass: set-by-range rows, tuple-set-by-range data and
  // one-dimensional literals.
  for (const auto& [key, value] : items) {
    const std::string name = text_of(key);
    if (already_emitted.count(name) != 0) continue;
    const Value* pdecl = param_decl_map.find(key);
    if (pdecl != nullptr) {
      if (set_by_range_rows(name, value, *pdecl)) continue;
      if (tuple_set_by_range(name, value, *pdecl)) continue;
    }
    one_dim_literals(name, value);
  }
}

// A number the data reads as infinite (1e400) would reach the solver as a
// coefficient or bound it cannot take: refused here, naming the item.
void DataPass::refuse_non_finite_numbers() const {
  for (const auto& [name, value] : data_dict.entries()) {
    std::vector<const Value*> pending{&value};
    while (!pending.empty()) {
      const Value* v = pending.back();
      pending.pop_back();
      if (v->is_float() && !std::isfinite(v->as_float())) {
        throw SemanticError("Data item '" + text_of(name) + "' holds " + mavrek::py_repr(*v) +
                            ", which is not a finite number; constraints and the objective need finite "
                            "numbers. Hint: give a large finite value, e.g. 1e30.");
      }
      if (v->is_list() || v->is_tuple()) {
        for (const Value& item : v->items()) pending.push_back(&item);
      } else if (v->is_map()) {
        for (const auto& entry : v->entries()) {
          pending.push_back(&entry.first);
          pending.push_back(&entry.second);
        }
      }
    }
  }
}

// A set of integers given as a..b becomes the list of the integers from a
// to b, in order, in the data map: every later step, and the script, reads
// a set's data as its elements. The type check has refused a range for a
// set of any other type, and bounds that are not whole numbers.
void DataPass::expand_set_ranges() {
  for (const Value& decl : declarations()) {
    if (!is_type(decl, ast::kTypedSetExternal) && !is_type(decl, ast::kSetDeclaration)) continue;
    const Value name = decl.get("name");
    const Value* data = data_dict.find(name);
    if (data == nullptr || !is_type(*data, ast::kRangeData)) continue;
    const std::string set_name = text_of(name);
    const Value start = data->get("start");
    const Value end = data->get("end");
    try {
      check_range_size(start, end, "The set '" + set_name + "'");
    } catch (const SemanticError& e) {
      throw SemanticError(located(e.message(), set_name), declaration_line(set_name));
    }
    const std::int64_t first = GurobiCodeGenerator::_whole_range_bound(set_name, start, "Set");
    const std::int64_t last = GurobiCodeGenerator::_whole_range_bound(set_name, end, "Set");
    Value elements = Value::list();
    for (std::int64_t i = first; i <= last; ++i) {
      elements.append(Value(i));
      if (i == last) break;  // last may be the largest integer
    }
    data_dict.set_item(name, elements);
  }
}

// Sets of tuples given as lists become {"elements": list} in the data map.
void DataPass::normalise_tuple_sets() {
  if (!data_dict.is_map()) return;
  for (const Value& decl : declarations()) {
    const Value type = decl.get("type");
    if (!type_in(type, {ast::kSetOfTuples, ast::kSetOfTuplesExternal})) continue;
    const Value set_name = decl.get("name");
    const Value* data = data_dict.find(set_name);
    if (data != nullptr && data->is_list()) {
      Value wrapped = Value::map({{"elements", *data}});
      data_dict.set_item(set_name, wrapped);
    }
  }
}

// Flat [text, number, ...] lists of indexed parameters become maps; other
// list data is checked against the declared dimensions.
void DataPass::precheck_parameters() {
  for (const Value& node : declarations()) {
    if (!type_in(node.get("type"), kParamTypes)) continue;
    const Value node_dims = node.get("dimensions");
    if (!node_dims.truthy()) continue;
    const Value name = node.get("name");
    const Value data = data_dict.is_map() ? data_dict.get(name) : Value();
    if (is_label_value_list(data)) {
      const std::vector<Value>& items = data.items();
      Value converted = Value::map();
      for (std::size_t i = 0; i < items.size(); i += 2) converted.set_item(items[i], items[i + 1]);
      data_dict.set_item(name, converted);
      from_pair_lists.insert(text_of(name));
      continue;
    }
    if (data.is_sequence()) check_shape(data, dims_of(node, true), 0, data_dict, text_of(name));
  }
}

// Tuple types, then sets of tuples and typed sets (with their position
// maps) in model order, then tuple arrays: each written once, and an array
// after the set that indexes it and with its tuple type known wherever the
// model declares it.
void DataPass::declared_structures() {
  gen.dict_params.clear();
  if (!has_declarations()) return;
  const Value data = data_dict.is_map() ? data_dict : Value::map();
  for (const Value& decl : declarations()) {
    if (is_type(decl, ast::kTupleType)) {
      gen.tuple_types.set_item(GurobiCodeGenerator::_req(decl, "name"), GurobiCodeGenerator::_req(decl, "fields"));
    }
  }
  for (const Value& decl : declarations()) {
    const Value type = decl.get("type");
    if (!type.is_str()) continue;
    const std::string& t = type.as_str();
    if (t == ast::kSetOfTuples || t == ast::kSetOfTuplesExternal) {
      const Value& name = GurobiCodeGenerator::_req(decl, "name");
      Value result = TupleSetHelper::get_tuple_set(name.as_str(), gen.ast, data);
      if (result.truthy()) {
        write_assignment(name.as_str(), GurobiCodeGenerator::_literal(result));
      } else if (data.contains(name) || !decl.get("value").is_none()) {
        // Given, and empty: the script's sums and loops over it are empty.
        write_assignment(name.as_str(), GurobiCodeGenerator::_literal(Value::list()));
      }
    } else if (t == ast::kTypedSet || t == ast::kTypedSetExternal) {
      const Value& name = GurobiCodeGenerator::_req(decl, "name");
      Value elements = decl.get("value");
      if (!elements.truthy()) {
        if (const Value* d = data.find(name)) elements = *d;
      }
      if (elements.is_none()) elements = Value::list();
      write_typed_set(name.as_str(), elements);
    }
  }
  for (const Value& decl : declarations()) {
    if (!is_type(decl, ast::kTupleArray) && !is_type(decl, ast::kTupleArrayExternal)) continue;
    const Value& arr_name = GurobiCodeGenerator::_req(decl, "name");
    const Value& tuple_type = GurobiCodeGenerator::_req(decl, "tuple_type");
    const Value& index_set = GurobiCodeGenerator::_req(decl, "index_set");
    const Value data_list = data.get(arr_name);
    const Value* fields = gen.tuple_types.find(tuple_type);
    if (data_list.is_none() || fields == nullptr) continue;
    std::vector<Value> field_names;
    for (const Value& f : fields->iterate()) field_names.push_back(GurobiCodeGenerator::_req(f, "name"));
    Value records = Value::list();
    for (const Value& tup : data_list.iterate()) {
      Value record = Value::map();
      const std::size_t n = tup.size();
      for (std::size_t i = 0; i < field_names.size() && i < n; ++i) {
        record.set_item(field_names[i], tup[static_cast<std::int64_t>(i)]);
      }
      records.append(record);
    }
    const std::string arr = arr_name.as_str();
    const std::string data_name = gen._derived_name(arr, "_data");
    gen._add_code_line(json_data_line(data_name + " = " + json_text(records)));
    gen._add_code_line(gen._script_name(arr) + " = {idx: rec for idx, rec in zip(" +
                       gen._script_name(index_set.as_str()) + ", " + data_name + ")}");
  }
}

// working_data: the data completed with typed-set and inline-parameter
// values of the model; working_data_pref: the same with "<name>__map"
// entries standing under <name>.
void DataPass::build_working_data() {
  working_data = data_dict.is_map() ? data_dict.shallow_copy() : Value::map();
  if (has_declarations()) {
    for (const Value& node : declarations()) {
      const Value type = node.get("type");
      const bool typed_set = type_in(type, kTypedSetTypes);
      if (!typed_set && !type_in(type, {ast::kParameterInline, ast::kParameterInlineIndexed})) continue;
      const Value& name = GurobiCodeGenerator::_req(node, "name");
      if (working_data.contains(name)) continue;
      const Value value = node.get("value");
      if (!value.is_none()) working_data.set_item(name, value);
    }
  }
  working_data_pref = working_data.shallow_copy();
  static const std::string kSuffix = "__map";
  for (const auto& [key, value] : working_data.entries()) {
    if (!key.is_str()) continue;
    const std::string& k = key.as_str();
    if (k.size() >= kSuffix.size() && k.compare(k.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
      working_data_pref.set_item(Value(k.substr(0, k.size() - kSuffix.size())), value);
    }
  }
}

// param_decl_map, and the refusal of one-dimensional map data whose values
// are not scalars.
void DataPass::check_one_dim_maps() {
  if (has_declarations()) {
    for (const Value& node : declarations()) {
      if (!type_in(node.get("type"), kParamTypes)) continue;
      param_decl_map.set_item(GurobiCodeGenerator::_req(node, "name"), node);
    }
  }
  for (const auto& [pname, decl] : param_decl_map.entries()) {
    const std::vector<Value> decl_dims = dims_of(decl, true);
    if (decl_dims.size() != 1) continue;
    const Value& dim = decl_dims[0];
    if (!is_type(dim, ast::kNamedSetDimension) && !is_type(dim, ast::kNamedRangeDimension)) continue;
    const Value data = working_data_pref.get(pname);
    if (!data.is_map()) continue;
    for (const auto& [key, item] : data.entries()) {
      if (item.is_sequence() || item.is_map()) {
        const Value* dim_name = dim.find("name");
        throw SemanticError("Parameter '" + text_of(pname) + "' declared as 1-D over '" +
                            (dim_name != nullptr ? text_of(*dim_name) : std::string()) +
                            "' expects scalar values per key, but data provides an array for key " +
                            mavrek::py_repr(key) + ". Use scalar values (e.g., 2.0), not [2.0].");
      }
    }
  }
}

// First pass: nested list data of parameters with two or more dimensions,
// written as {(label, ...): value}.
void DataPass::positional_pass() {
  already_emitted.clear();
  const std::vector<Value::Entry> items = working_data_pref.entries();
  for (const auto& [key, value] : items) {
    const Value* pdecl = param_decl_map.find(key);
    if (pdecl == nullptr || !value.is_sequence()) continue;
    const std::vector<Value> decl_dims = dims_of(*pdecl, true);
    if (decl_dims.size() < 2) continue;

    std::vector<LabelList> keys_per_dim;
    bool derived = true;
    try {
      for (const Value& d : decl_dims) {
        if (is_type(d, ast::kNamedRangeDimension) || is_type(d, ast::kRangeIndex)) {
          keys_per_dim.push_back(*dim_labels(d));
        } else if (is_type(d, ast::kNamedSetDimension)) {
          const Value& set_name = GurobiCodeGenerator::_req(d, "name");
          const Value data = working_data.get(set_name);
          if (data.is_none()) {
            // A set whose elements only the model gives (a set of tuples or
            // plain set written inline) is labelled from its declaration.
            DimLabels declared = resolve_set_elems(set_name);
            keys_per_dim.push_back(declared ? *declared : LabelList{});
          } else {
            keys_per_dim.push_back(LabelList(normalize_set_elems(data)));
          }
        } else {
          derived = false;
          break;
        }
      }
    } catch (const std::exception&) {
      derived = false;
    }
    if (!derived) continue;

    const std::string name = text_of(key);
    // When no dimension repeats a label, every position gives its own key:
    // the literal is written straight from the walk, without building the
    // map (large dense arrays).
    PositionalText fast = positional_literal(value, keys_per_dim, gen._script_name(name) + " = ");
    if (fast.applicable) {
      if (fast.abandoned) continue;
      if (fast.json) {
        // Large dense data may take several statements (see json_product_line).
        add_code_lines(fast.text);
      } else {
        gen._add_code_line(json_data_line(std::move(fast.text)));
      }
      Logger::info(count_message("flattened dict", name, fast.count));
      gen.dict_params.insert(name);
      already_emitted.insert(name);
      continue;
    }
    Value flat = Value::map();
    bool abandoned = false;
    try {
      const std::size_t ndims = keys_per_dim.size();
      std::vector<Value> label_tuple(ndims);
      flatten_positions(value, [&](const std::vector<std::size_t>& pos, const Value& leaf) {
        if (abandoned) return;
        if (pos.size() != ndims) {
          abandoned = true;
          return;
        }
        for (std::size_t d = 0; d < ndims; ++d) {
          if (pos[d] >= keys_per_dim[d].size()) {
            abandoned = true;
            return;
          }
          label_tuple[d] = keys_per_dim[d][pos[d]];
        }
        flat.set_item(Value::tuple(label_tuple), leaf);
      });
    } catch (const SemanticError&) {
      abandoned = true;
    }
    if (abandoned) continue;
    write_assignment(name, GurobiCodeGenerator::_literal(flat));
    Logger::info(count_message("flattened dict", name, flat.size()));
    gen.dict_params.insert(name);
    already_emitted.insert(name);
  }
}

// Map data keyed by lists or tuples: a normalized scalar, expanded flat or
// fallback normalized mapping.
bool DataPass::map_with_list_keys(const std::string& name, const Value& value, const Value& pdecl) {
  if (!value.is_map()) return false;
  bool any_list_key = false;
  for (const auto& [k, v] : value.entries()) any_list_key = any_list_key || k.is_sequence();
  if (!any_list_key) return false;
  std::vector<Value> decl_dims = dims_of(pdecl, true);
  std::set<std::size_t> key_lengths;
  for (const auto& [k, v] : value.entries()) key_lengths.insert(k.is_sequence() ? k.size() : 1);
  if (key_lengths.size() != 1 || *key_lengths.begin() != decl_dims.size()) return false;

  try {
    dims = decl_dims;
    bool has_list_vals = false;
    for (const auto& [k, v] : value.entries()) has_list_vals = has_list_vals || v.is_sequence();
    bool all_full = true;
    for (const auto& [k, v] : value.entries()) {
      if (!is_full_key(k)) {
        all_full = false;
        break;
      }
    }
    auto build_norm = [&] {
      Value norm = Value::map();
      for (const auto& [k, v] : value.entries()) norm.set_item(normalised_key(k), v);
      return norm;
    };
    auto emit = [&](const Value& map, const char* form) {
      write_assignment(name, GurobiCodeGenerator::_literal(map));
      Logger::info(count_message(form, name, map.size()));
      gen.dict_params.insert(name);
      already_emitted.insert(name);
    };
    if (!has_list_vals && all_full) {
      emit(build_norm(), "normalized scalar mapping");
      return true;
    }
    if (has_list_vals && !all_full && dims.size() == 2 && is_type(dims[0], ast::kNamedSetDimension) &&
        is_type(dims[1], ast::kNamedSetDimension)) {
      Value set1_elems;
      try {
        set1_elems = TupleSetHelper::get_tuple_set(dims[1].get("name").as_str(), gen.ast, working_data);
      } catch (const std::exception&) {
        set1_elems = Value();
      }
      if (set1_elems.truthy()) {
        std::vector<Value> set1_norm;
        for (const Value& e : set1_elems.iterate()) set1_norm.push_back(e.is_list() ? one_level_tuple(e) : e);
        Value flat = Value::map();
        bool fits = true;
        for (const auto& [k, v] : value.entries()) {
          if (!v.is_sequence() || v.size() != set1_norm.size()) {
            fits = false;
            break;
          }
          const Value nk = normalised_key(k);
          const std::vector<Value>& row = v.items();
          for (std::size_t i = 0; i < set1_norm.size(); ++i) flat.set_item(Value::tuple({nk, set1_norm[i]}), row[i]);
        }
        if (fits) {
          emit(flat, "expanded flat mapping");
          return true;
        }
      }
    }
    emit(build_norm(), "fallback normalized mapping");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Map data of a parameter with two or more dimensions, flattened level by
// level with the dimensions' labels.
bool DataPass::label_flatten(const std::string& name, const Value& value, const Value& pdecl) {
  if (!value.is_map()) return false;
  std::vector<Value> decl_dims = dims_of(pdecl, false);
  if (decl_dims.size() < 2) return false;
  dims = std::move(decl_dims);
  param_name = name;
  labels_per_dim.clear();
  starts_per_dim.clear();
  for (const Value& d : dims) labels_per_dim.push_back(dim_labels(d));
  for (const Value& d : dims) starts_per_dim.push_back(dim_start(d));
  dict_val = Value::map();
  try {
    if (auto text = flatten_literal(value, gen._script_name(name) + " = ")) {
      if (text->second == 0) return false;
      gen._add_code_line(json_data_line(std::move(text->first)));
      gen.dict_params.insert(name);
      already_emitted.insert(name);
      return true;
    }
    std::vector<Value> prefix;
    flatten(value, 0, prefix);
    if (dict_val.empty()) return false;
    write_assignment(name, GurobiCodeGenerator::_literal(dict_val));
    gen.dict_params.insert(name);
    already_emitted.insert(name);
    return true;
  } catch (const SemanticError&) {
    throw;  // a row of the wrong length
  } catch (const std::exception&) {
    return false;
  }
}

// Map rows over (named set, named range), each row one value per index of
// the range.
bool DataPass::set_by_range_rows(const std::string& name, const Value& value, const Value& pdecl) {
  if (!value.is_map()) return false;
  const std::vector<Value> decl_dims = dims_of(pdecl, false);
  if (decl_dims.size() != 2 || !is_type(decl_dims[0], ast::kNamedSetDimension) ||
      !is_type(decl_dims[1], ast::kNamedRangeDimension)) {
    return false;
  }
  for (const auto& [k, row] : value.entries()) {
    if (!row.is_sequence()) return false;
  }
  GurobiCodeGenerator::_req(decl_dims[0], "name");
  const auto [start, end] = get_range_bounds(decl_dims[1]);
  const std::int64_t expected_len = mavrek::checked_add(mavrek::checked_sub(end, start), 1);
  dict_val = Value::map();
  for (const auto& [k, row] : value.entries()) {
    if (static_cast<std::int64_t>(row.size()) != expected_len) {
      throw SemanticError("Parameter '" + name + "' row for key " + (k.is_str() ? k.as_str() : mavrek::py_repr(k)) +
                          " has length " + std::to_string(row.size()) + "; expected " + std::to_string(expected_len) +
                          ".");
    }
    const Value key_obj = one_level_tuple(k);
    const std::vector<Value>& cells = row.items();
    for (std::int64_t p = start; p <= end; ++p) {
      dict_val.set_item(Value::tuple({key_obj, Value(p)}), cells[static_cast<std::size_t>(p - start)]);
    }
  }
  write_assignment(name, GurobiCodeGenerator::_literal(dict_val));
  gen.dict_params.insert(name);
  return true;
}

// Non-empty list data over (named set, named range): [[key, row], ...] or
// one row per set element.
bool DataPass::tuple_set_by_range(const std::string& name, const Value& value, const Value& pdecl) {
  if (!value.is_list() || value.size() == 0) return false;
  const std::vector<Value> decl_dims = dims_of(pdecl, false);
  if (decl_dims.size() != 2 || !is_type(decl_dims[0], ast::kNamedSetDimension) ||
      !is_type(decl_dims[1], ast::kNamedRangeDimension)) {
    return false;
  }
  const Value& set_name = GurobiCodeGenerator::_req(decl_dims[0], "name");
  Value lookup = TupleSetHelper::get_tuple_set(set_name.as_str(), gen.ast, working_data);
  std::vector<Value> set_elems;
  if (lookup.truthy()) {
    for (const Value& e : lookup.iterate())
      set_elems.push_back(e.is_sequence() ? one_level_tuple(e) : Value::tuple({e}));
  }
  const auto [start, end] = get_range_bounds(decl_dims[1]);
  const std::int64_t expected_len = mavrek::checked_add(mavrek::checked_sub(end, start), 1);
  const std::vector<Value>& items = value.items();

  auto emit = [&](const char* form) {
    write_assignment(name, GurobiCodeGenerator::_literal(dict_val));
    Logger::info(count_message(form, name, dict_val.size()));
    gen.dict_params.insert(name);
    return true;
  };

  bool all_pairs = true;
  for (const Value& item : items) all_pairs = all_pairs && item.is_sequence() && item.size() == 2;
  if (all_pairs) {
    dict_val = Value::map();
    bool fits = true;
    for (const Value& item : items) {
      const Value key_obj = one_level_tuple(item[std::int64_t{0}]);
      const Value& row = item[std::int64_t{1}];
      if (!row.is_sequence() || static_cast<std::int64_t>(row.size()) != expected_len) {
        fits = false;
        break;
      }
      const std::vector<Value>& cells = row.items();
      for (std::size_t j = 0; j < cells.size(); ++j) {
        dict_val.set_item(Value::tuple({key_obj, Value(mavrek::checked_add(start, static_cast<std::int64_t>(j)))}),
                          cells[j]);
      }
    }
    if (fits && !dict_val.empty()) return emit("tuple-range flattened dict");
  }

  if (items.size() != set_elems.size()) return false;
  for (const Value& item : items) {
    if (!item.is_sequence() || static_cast<std::int64_t>(item.size()) != expected_len) return false;
  }
  dict_val = Value::map();
  for (std::size_t i = 0; i < set_elems.size(); ++i) {
    const std::vector<Value>& cells = items[i].items();
    for (std::int64_t p = start; p <= end; ++p) {
      dict_val.set_item(Value::tuple({set_elems[i], Value(p)}), cells[static_cast<std::size_t>(p - start)]);
    }
  }
  return emit("row-major flattened dict");
}

// One-dimensional list data over a typed set, an inline range or a named set
// (typed sets themselves are written with the declared structures).
void DataPass::one_dim_literals(const std::string& name, const Value& value) {
  const Value key(name);
  const Value* logged = param_decl_map.find(key);
  if (logged != nullptr && Logger::enabled(LogLevel::Debug)) {
    const Value* ldims = logged->find("dimensions");
    Logger::debug("_generate_data_declarations: Emitting parameter " + name + " type=" + text_of(logged->get("type")) +
                  " dims=" + (ldims != nullptr ? mavrek::py_repr(*ldims) : std::string("None")));
  }
  if (!find_declaration(key, kTypedSetTypes).is_none()) return;
  const Value* pdecl = param_decl_map.find(key);
  if (pdecl == nullptr) return;
  if (!value.is_list() || value.size() == 0) return;
  const std::vector<Value> decl_dims = dims_of(*pdecl, false);
  if (decl_dims.size() != 1) return;
  const Value& dim = decl_dims[0];
  const Value data = data_dict.is_map() ? data_dict : Value::map();

  if (is_type(dim, ast::kNamedRangeDimension)) {
    const Value& range_name = GurobiCodeGenerator::_req(dim, "name");
    const std::string rname = text_of(range_name);
    const Value set_decl = find_declaration(range_name, kTypedSetTypes);
    if (!set_decl.is_none() && data.contains(range_name)) {
      const Value set_elems = data[range_name];
      if (set_elems.size() != value.size()) {
        throw SemanticError("Parameter '" + name + "' has " + std::to_string(value.size()) +
                            " items but declared set '" + rname + "' has " + std::to_string(set_elems.size()) +
                            " elements.");
      }
      dict_val = pair_by_position(set_elems, value);
      write_assignment(name, json_map_items(dict_val, false));
      gen.dict_params.insert(name);
      return;
    }
    const Value range_decl = find_declaration(range_name, kInlineRange);
    if (!range_decl.is_none()) {
      const Value& start = GurobiCodeGenerator::_req(range_decl, "start");
      const Value& end = GurobiCodeGenerator::_req(range_decl, "end");
      const std::int64_t start_idx = eval_bound(start, working_data, TypeRead::Strict, rname);
      const std::int64_t end_idx = eval_bound(end, working_data, TypeRead::Strict, rname);
      const std::int64_t expected_len = mavrek::checked_add(mavrek::checked_sub(end_idx, start_idx), 1);
      if (static_cast<std::int64_t>(value.size()) != expected_len) {
        throw SemanticError("Parameter '" + name + "' has " + std::to_string(value.size()) +
                            " items but declared range '" + rname + "' expects " + std::to_string(expected_len) + ".");
      }
      const std::vector<Value>& cells = value.items();
      if (write_range_json(name, start_idx, end_idx, cells)) return;
      dict_val = Value::map();
      for (std::int64_t i = start_idx; i <= end_idx; ++i) {
        dict_val.set_item(Value(i), cells[static_cast<std::size_t>(i - start_idx)]);
      }
      write_assignment(name, json_map_items(dict_val, true));
      gen.dict_params.insert(name);
    }
    return;
  }

  if (!is_type(dim, ast::kNamedSetDimension)) return;
  const Value& set_name = GurobiCodeGenerator::_req(dim, "name");
  const Value set_decl = find_declaration(set_name, kSetTypes);
  auto unwrap = [](Value v) {
    if (v.is_map()) {
      if (const Value* e = v.find("elements")) return *e;
    }
    return v;
  };
  if (!set_decl.is_none()) {
    Value set_elems;
    if (is_type(set_decl, ast::kSetOfTuples) || is_type(set_decl, ast::kSetOfTuplesExternal)) {
      set_elems = TupleSetHelper::get_tuple_set(set_name.as_str(), gen.ast, data);
      if (!set_elems.truthy()) set_elems = Value::list();
    } else if (const Value* d = data.find(set_name)) {
      set_elems = *d;
    } else if (const Value* v = set_decl.find("value")) {
      set_elems = *v;
    } else {
      set_elems = Value::list();
    }
    set_elems = unwrap(set_elems);
    if (!set_elems.is_none() && set_elems.size() == value.size()) {
      dict_val = pair_by_position(set_elems, value);
      write_assignment(name, GurobiCodeGenerator::_literal(dict_val));
      gen.dict_params.insert(name);
      return;
    }
  }
  if (const Value* d = data.find(set_name)) {
    const Value set_elems = unwrap(*d);
    if (set_elems.size() == value.size()) {
      dict_val = pair_by_position(set_elems, value);
      write_assignment(name, json_map_items(dict_val, false));
      gen.dict_params.insert(name);
      return;
    }
  }
  gen._add_code_line("");
}

}  // namespace milp_emitter
