// The data checked against the declared types before anything is written:
// every value of a parameter must be a value of its declared type (int,
// float, boolean, string, with the sign of int+ and float+), an array's
// data nests no deeper than its dimensions, set elements are single values
// of the set's element type, and each tuple of a set of tuples or a tuple
// array has the fields of its tuple type. A value that does not fit is a
// SemanticError naming the item, the line of its declaration in the model
// and the line of its data, so that no value reaches the script in a form
// the script cannot use.
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "milp_emitter/data_validation.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

using mavrek::SemanticError;

namespace {

// A data value as the data file writes it: "text", <a, b>, [a, b], a..b.
std::string opl_text(const Value& v) {
  if (v.is_str()) return mavrek::json_quote(v.as_str());
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_sequence()) {
    std::string out = v.is_tuple() ? "<" : "[";
    bool first = true;
    for (const Value& item : v.items()) {
      if (!first) out += ", ";
      first = false;
      out += opl_text(item);
    }
    return out + (v.is_tuple() ? ">" : "]");
  }
  if (v.is_map()) {
    if (is_type(v, ast::kRangeData)) return opl_text(v.get("start")) + ".." + opl_text(v.get("end"));
    std::string out = "#[";
    bool first = true;
    for (const auto& [key, item] : v.entries()) {
      if (!first) out += ", ";
      first = false;
      out += opl_text(key) + ": " + opl_text(item);
    }
    return out + "]#";
  }
  return mavrek::py_repr(v);
}

// What a value is, for messages: "the list [2]", "the text \"two\"", "2.5".
std::string what_text(const Value& v) {
  if (v.is_str()) return "the text " + opl_text(v);
  if (v.is_list()) return "the list " + opl_text(v);
  if (v.is_tuple()) return "the tuple " + opl_text(v);
  if (is_type(v, ast::kRangeData)) return "the range " + opl_text(v);
  if (v.is_map()) return "the array " + opl_text(v);
  return opl_text(v);
}

// What a value of a declared scalar type must be, for messages.
std::string type_wanted(const std::string& type) {
  if (type == "int") return "an integer";
  if (type == "int+") return "an integer of at least 0";
  if (type == "float") return "a number";
  if (type == "float+") return "a number of at least 0";
  if (type == "boolean") return "true or false";
  if (type == "string") return "a text in double quotes";
  return "a value of type " + type;
}

// Nothing when `v` is a value of the declared scalar `type`; else a note on
// why not, empty when what the value is says it all. A whole number
// written as a float (2.0) is an integer; true and false are 1 and 0.
std::optional<std::string> scalar_mismatch(const Value& v, const std::string& type) {
  if (type != "int" && type != "int+" && type != "float" && type != "float+" && type != "boolean" && type != "string") {
    return std::nullopt;  // a type the front end does not give: nothing to check against
  }
  if (v.is_sequence() || v.is_map() || v.is_set()) return "";
  if (type == "string") return v.is_str() ? std::nullopt : std::optional<std::string>("");
  if (v.is_str()) return "";
  if (type == "boolean") {
    if (v.is_bool() || (v.is_int() && (v.as_int() == 0 || v.as_int() == 1))) return std::nullopt;
    return "";
  }
  if (v.is_bool()) return std::nullopt;  // true and false are the numbers 1 and 0
  if (!v.is_number()) return "";
  const bool integer_type = type == "int" || type == "int+";
  if (integer_type && v.is_float() && std::floor(v.as_float()) != v.as_float()) {
    return "an int cannot hold " + opl_text(v) + "; ";
  }
  if ((type == "int+" || type == "float+") && v.as_float() < 0) return "a " + type + " cannot be negative; ";
  return std::nullopt;
}

// Map data over one named set or range with a list, tuple or map among its
// values: the one-dimensional map check refuses it, in its own words.
bool nested_one_dim_map(const std::vector<Value>& dims, const Value& data) {
  if (dims.size() != 1 || !(is_type(dims[0], ast::kNamedSetDimension) || is_type(dims[0], ast::kNamedRangeDimension)))
    return false;
  if (!data.is_map() || is_type(data, ast::kRangeData)) return false;
  for (const auto& entry : data.entries()) {
    if (entry.second.is_sequence() || entry.second.is_map()) return true;
  }
  return false;
}

std::string position_text(const std::string& path) { return path.empty() ? "" : " at position " + path; }

}  // namespace

std::string DataPass::located(std::string message, const std::string& name) const {
  std::string where;
  const Value model_line = declaration_line(name);
  if (model_line.is_int()) where = "declared on line " + mavrek::py_str(model_line) + " of the model";
  const Value* data_line = gen.data_lines.is_map() ? gen.data_lines.find(Value(name)) : nullptr;
  if (data_line != nullptr && data_line->is_int()) {
    where += (where.empty() ? "" : ", ") + std::string("data on line ") + mavrek::py_str(*data_line) + " of the data";
  }
  if (where.empty()) return message;
  const bool period = !message.empty() && message.back() == '.';
  if (period) message.pop_back();
  return message + " (" + where + ")" + (period ? "." : "");
}

void DataPass::check_declared_types() const {
  for (const Value& decl : declarations()) {
    if (!decl.is_map()) continue;
    const Value name_value = decl.get("name");
    if (!name_value.is_str()) continue;
    const Value* data = data_dict.find(name_value);
    if (data == nullptr) continue;
    const std::string name = name_value.as_str();
    const Value kind = decl.get("type");
    if (!kind.is_str()) continue;
    const std::string& k = kind.as_str();
    const Value value_type = decl.get("value_type");
    if (value_type.is_str() &&
        (k == ast::kParameterExternal || k == ast::kParameterExternalExplicit || k == ast::kParameterInline)) {
      if (const auto note = scalar_mismatch(*data, value_type.as_str())) {
        throw SemanticError(
            located("Data item '" + name + "' is " + what_text(*data) + ", but '" + name + "' is declared " +
                        value_type.as_str() + ": " + *note + "give " + type_wanted(value_type.as_str()) + ".",
                    name),
            declaration_line(name));
      }
    } else if (value_type.is_str() &&
               (k == ast::kParameterExternalIndexed || k == ast::kParameterExternalExplicitIndexed ||
                k == ast::kParameterInlineIndexed)) {
      const std::vector<Value> decl_dims = dims_of(decl, true);
      if (!nested_one_dim_map(decl_dims, *data)) check_array_values(name, *data, value_type.as_str(), decl_dims.size());
    } else if (k == ast::kTypedSetExternal || k == ast::kSetDeclaration) {
      const Value element_type = decl.get("element_type");
      check_set_elements(name, *data, element_type.is_str() ? element_type.as_str() : std::string());
    } else if (k == ast::kSetOfTuplesExternal || k == ast::kTupleArrayExternal) {
      if (k == ast::kTupleArrayExternal) check_tuple_array_index(name, *data, decl.get("index_set"));
      check_tuples(name, *data, mavrek::py_str(decl.get("tuple_type")), k == ast::kTupleArrayExternal);
    }
  }
}

void DataPass::check_array_values(const std::string& name, const Value& data, const std::string& type,
                                  std::size_t ndims) const {
  auto refuse = [&](const Value& v, const std::string& path, const std::string& note) {
    throw SemanticError(located("Data item '" + name + "' holds " + what_text(v) + position_text(path) + ", but '" +
                                    name + "' is declared " + type + " with " + std::to_string(ndims) +
                                    (ndims == 1 ? " dimension" : " dimensions") + ": " + note + "each value must be " +
                                    type_wanted(type) + ".",
                                name),
                        declaration_line(name));
  };
  if (!data.is_sequence() && !data.is_map()) refuse(data, "", "give an array [...] whose ");
  if (is_label_value_list(data)) {
    // Labels and values alternate; the labels are keys, not values.
    const std::vector<Value>& items = data.items();
    for (std::size_t i = 1; i < items.size(); i += 2) {
      if (const auto note = scalar_mismatch(items[i], type)) refuse(items[i], "[" + std::to_string(i + 1) + "]", *note);
    }
    return;
  }
  // Lists nest one level per dimension; a map's key stands for at least one
  // (a tuple key may be one label of a set of tuples, or several labels).
  std::function<void(const Value&, std::size_t, const std::string&)> walk = [&](const Value& v, std::size_t left,
                                                                                const std::string& path) {
    if (v.is_sequence()) {
      if (left == 0) refuse(v, path, "");
      const std::vector<Value>& items = v.items();
      for (std::size_t i = 0; i < items.size(); ++i) walk(items[i], left - 1, path + "[" + std::to_string(i + 1) + "]");
      return;
    }
    if (v.is_map()) {
      if (left == 0 || is_type(v, ast::kRangeData)) refuse(v, path, "");
      for (const auto& [key, item] : v.entries()) walk(item, left - 1, path + "[" + opl_text(key) + "]");
      return;
    }
    if (const auto note = scalar_mismatch(v, type)) refuse(v, path, *note);
  };
  walk(data, ndims, "");
}

void DataPass::check_set_elements(const std::string& name, const Value& data, const std::string& type) const {
  const std::string declared = type.empty() ? "a set" : "{" + type + "}";
  auto refuse_element = [&](const Value& e, const std::string& note, const std::string& wanted) {
    throw SemanticError(located("Data item '" + name + "' holds the element " + opl_text(e) + ", but '" + name +
                                    "' is declared " + declared + ": " + note + "each element must be " + wanted + ".",
                                name),
                        declaration_line(name));
  };
  if (!data.is_sequence()) {
    if (is_type(data, ast::kRangeData) && (type.empty() || type == "int")) {
      // S = a..b: the integers from a to b, so both bounds must be integers.
      for (const Value& bound : {data.get("start"), data.get("end")}) {
        if (const auto note = scalar_mismatch(bound, "int")) refuse_element(bound, *note, type_wanted("int"));
      }
      return;
    }
    throw SemanticError(located("Data item '" + name + "' is " + what_text(data) + ", but '" + name + "' is declared " +
                                    declared + ": give its elements in braces, e.g. {...}.",
                                name),
                        declaration_line(name));
  }
  for (const Value& e : data.items()) {
    std::optional<std::string> note;
    if (type.empty()) {
      if (e.is_sequence() || e.is_map()) note = "";
    } else {
      note = scalar_mismatch(e, type);
    }
    if (note) refuse_element(e, *note, type.empty() ? std::string("a single value") : type_wanted(type));
  }
}

void DataPass::check_tuples(const std::string& name, const Value& data, const std::string& tuple_type,
                            bool array) const {
  const Value type_decl = find_declaration(Value(tuple_type), {ast::kTupleType});
  if (!type_decl.is_map()) return;  // an unknown tuple type is reported where it is used
  const std::string declared =
      array ? "an array of '" + tuple_type + "'" : "{" + tuple_type + "}, a set of tuples of type '" + tuple_type + "'";
  auto refuse = [&](const std::string& what) {
    throw SemanticError(
        located("Data item '" + name + "' " + what + ", but '" + name + "' is declared " + declared + ".", name),
        declaration_line(name));
  };
  // One tuple against the fields of its type, nested tuple types included.
  std::function<void(const Value&, const std::string&, const Value&)> check_tuple =
      [&](const Value& t, const std::string& type_name, const Value& whole) {
        const Value tdecl = find_declaration(Value(type_name), {ast::kTupleType});
        const Value fields = tdecl.get("fields");
        if (!fields.is_sequence()) return;
        std::string field_names;
        for (const Value& f : fields.items())
          field_names += (field_names.empty() ? "" : ", ") + mavrek::py_str(f.get("name"));
        const std::string fields_text = std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields");
        if (!t.is_sequence()) {
          refuse("holds " + what_text(t) + " where a tuple <...> of type '" + type_name + "' (" + fields_text + ": " +
                 field_names + ") is expected");
        }
        if (t.size() != fields.size()) {
          refuse("holds the tuple " + opl_text(whole) + " with " + std::to_string(t.size()) +
                 (t.size() == 1 ? " field" : " fields") + " where tuple type '" + type_name + "' has " + fields_text +
                 " (" + field_names + ")");
        }
        for (std::size_t i = 0; i < t.size(); ++i) {
          const Value& f = fields.items()[i];
          const std::string ftype = mavrek::py_str(f.get("type"));
          const Value& item = t.items()[i];
          if (find_declaration(Value(ftype), {ast::kTupleType}).is_map()) {
            check_tuple(item, ftype, whole);
            continue;
          }
          if (const auto note = scalar_mismatch(item, ftype)) {
            refuse("holds the tuple " + opl_text(whole) + " whose field '" + mavrek::py_str(f.get("name")) + "' is " +
                   what_text(item) + " where the field is declared " + ftype + " (" + *note + "give " +
                   type_wanted(ftype) + ")");
          }
        }
      };
  if (data.is_map() && !is_type(data, ast::kRangeData)) {
    for (const auto& entry : data.entries()) check_tuple(entry.second, tuple_type, entry.second);
    return;
  }
  if (!data.is_sequence()) {
    refuse("is " + what_text(data) + (array ? " where an array of tuples" : " where a set of tuples") + " is expected");
  }
  for (const Value& t : data.items()) check_tuple(t, tuple_type, t);
}

void DataPass::check_nested_map_keys() const {
  for (const auto& [pname, decl] : param_decl_map.entries()) {
    const Value data = working_data_pref.get(pname);
    if (!data.is_map() || data.size() == 0 || data.contains("elements")) continue;
    const std::string name = mavrek::py_str(pname);
    if (from_pair_lists.count(name) != 0) continue;
    const std::vector<Value> decl_dims = dims_of(decl, true);
    if (decl_dims.size() < 2) continue;  // one dimension: check_map_keys has it
    // How many labels each dimension has; none where they are not known here
    // (a computed set, bounds from elsewhere).
    struct LabelCount {
      std::optional<std::size_t> size;
      bool range = false;
    };
    std::vector<LabelCount> label_counts;
    for (const Value& dim : decl_dims) {
      LabelCount count;
      try {
        if (const DimLabels labels = dim_labels(dim); labels && labels->size() <= (std::size_t{1} << 20)) {
          count = {labels->size(), labels->is_range()};
        }
      } catch (const std::exception&) {
        // not known here: the step that writes the data reports it
      }
      label_counts.push_back(count);
    }
    // Maps level by level. Map data is sparse: a key is kept as it is, and
    // a label without a value is only an error where the model reads it. A
    // key of several parts spans as many dimensions; a list under the
    // last-but-one level is a row, as long as its set and no longer than its
    // range.
    std::function<void(const Value&, std::size_t, const std::string&)> walk = [&](const Value& v, std::size_t d,
                                                                                  const std::string& row) {
      if (d >= decl_dims.size()) {
        if (v.is_map() || v.is_sequence()) {
          throw SemanticError(located("Parameter '" + name + "' has data for key " + row + " that is " + what_text(v) +
                                          ", but its " + std::to_string(decl_dims.size()) +
                                          " dimensions end there: each value must be a single value.",
                                      name),
                              declaration_line(name));
        }
        return;
      }
      if (v.is_sequence()) {
        // A row shorter than its range covers the range's first labels.
        const LabelCount& count = label_counts[d];
        if (d + 1 == decl_dims.size() && count.size && v.size() != *count.size &&
            (!count.range || v.size() > *count.size)) {
          throw SemanticError(
              length_message(name, v.size(), decl_dims[d].get("name"), static_cast<std::int64_t>(*count.size), d + 1));
        }
        return;
      }
      if (!v.is_map()) return;
      for (const auto& [key, child] : v.entries()) {
        std::vector<Value> parts{key};
        if (key.is_sequence() && !is_tuple_set_dim(decl_dims[d])) parts = key.items();
        std::string key_row = row;
        for (std::size_t i = 0; i < parts.size(); ++i) {
          key_row += "[" + mavrek::py_repr(parts[i]) + "]";
          if (d + i >= decl_dims.size()) {
            throw SemanticError(located("Parameter '" + name + "' has data for key " + key_row + ", but it has " +
                                            std::to_string(decl_dims.size()) + " dimensions.",
                                        name),
                                declaration_line(name));
          }
        }
        walk(child, d + parts.size(), key_row);
      }
    };
    walk(data, 0, "");
  }
}

void DataPass::check_tuple_array_index(const std::string& name, const Value& data, const Value& index_set) const {
  const std::string set_name = mavrek::py_str(index_set);
  // The script pairs the tuples with the set's elements by position, so the
  // data is the list of tuples; an array keyed by elements is not read.
  if (data.is_map() && !is_type(data, ast::kRangeData)) {
    throw SemanticError(
        located("'" + name + "' is an array of tuples: give its tuples as a list in the order of '" + set_name + "'.",
                name),
        declaration_line(name));
  }
  // The set's elements as the script has them: those the model gives, else
  // the data's.
  const Value set_decl = find_declaration(index_set);
  const Value in_model = set_decl.is_map() ? set_decl.get("value") : Value();
  const Value* set_data = in_model.is_none() ? data_dict.find(index_set) : &in_model;
  if (set_data == nullptr || !set_data->is_sequence()) return;  // elements not given as a list: read elsewhere
  if (!data.is_sequence() || data.size() == set_data->size()) return;
  throw SemanticError(located("Data item '" + name + "' gives " + std::to_string(data.size()) +
                                  (data.size() == 1 ? " tuple" : " tuples") + ", but its index set '" + set_name +
                                  "' has " + std::to_string(set_data->size()) +
                                  (set_data->size() == 1 ? " element" : " elements") + ": give one tuple for each.",
                              name),
                      declaration_line(name));
}

}  // namespace milp_emitter
