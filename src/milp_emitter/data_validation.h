// The run context of one data-section pass and the validation helpers that
// read it: range-bound evaluation, the shape check of parameter data, set
// elements and data keys, dimension labels and flattening.
//
// One DataPass object lives for one call of
// GurobiCodeGenerator::_generate_data_declarations. The helpers read the
// context fields (working_data, dims, labels_per_dim, starts_per_dim,
// dict_val) as they stand when they are called; the data section sets them
// afresh for every parameter it handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "milp_emitter/gurobi_code_generator.h"

namespace milp_emitter {

// A range bound as the modeller wrote it (numbers, names, arithmetic; "?"
// for anything else), and a declared dimension as messages name it: "set
// 'S'", "range 'R'", "range 1..n".
std::string bound_text(const Value& node);
std::string dimension_text(const Value& dim);

// Whether an indexed parameter's data is the flat [label, value, ...] form
// (each label a text, each value a number or boolean), read as a map.
bool is_label_value_list(const Value& data);

// The labels of one declared dimension, in order: set elements, or the
// integers of a range (held as its start and count, so that a long range
// costs nothing until its labels are read).
class LabelList {
 public:
  LabelList() = default;
  explicit LabelList(std::vector<Value> items) : items_(std::move(items)) {}
  // start, start + 1, ..., end; empty when end < start.
  static LabelList integers(std::int64_t start, std::int64_t end);

  std::size_t size() const { return is_range_ ? count_ : items_.size(); }
  Value operator[](std::size_t j) const { return is_range_ ? Value(start_ + static_cast<std::int64_t>(j)) : items_[j]; }
  // A range's labels are distinct integers; a set's are its items.
  bool is_range() const { return is_range_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value> to_vector() const;

 private:
  std::vector<Value> items_;
  bool is_range_ = false;
  std::int64_t start_ = 0;
  std::size_t count_ = 0;
};

// The labels of a dimension, or nothing when they cannot be known.
using DimLabels = std::optional<LabelList>;

class DataPass {
 public:
  DataPass(GurobiCodeGenerator& gen, const Value& data_dict);

  // Runs the whole data section (data_section.cpp).
  void run();

  // ---- run context --------------------------------------------------------
  GurobiCodeGenerator& gen;
  Value data_dict;                         // the generator's own data map
  Value working_data = Value::map();       // data completed with inline values
  Value working_data_pref = Value::map();  // working_data with "__map" promotions
  Value param_decl_map = Value::map();     // parameter name -> declaration node
  std::set<std::string> already_emitted;
  std::set<std::string> from_pair_lists;  // parameters whose data was a flat [key, value, ...] list
  // The parameter being handled by the flattening steps.
  std::string param_name;
  std::vector<Value> dims;
  std::vector<DimLabels> labels_per_dim;
  std::vector<std::optional<std::int64_t>> starts_per_dim;
  Value dict_val = Value::map();

  // ---- range bounds -------------------------------------------------------
  // How an evaluator reads a node's "type": Strict as a required entry (a
  // bad operator reported as "Unsupported binop in range bound expr: <op>"),
  // Lenient as an optional one (everything unsupported reported as
  // "Unsupported range bound expr: <node>").
  enum class TypeRead { Strict, Lenient };
  // A range bound evaluated with the generator's operator table, looking
  // names up in `lookup`; the result must be a whole number (SemanticError
  // naming `range_name` otherwise).
  std::int64_t eval_bound(const Value& expr, const Value& lookup, TypeRead mode, const std::string& range_name) const;
  // _eval_expr_bound: the lenient evaluator over working_data.
  std::int64_t eval_expr_bound(const Value& expr, const std::string& range_name) const {
    return eval_bound(expr, working_data, TypeRead::Lenient, range_name);
  }
  // Start and end of a range dimension node: the node's own bounds, else the
  // inline range declaration of its name, else range data in working_data;
  // SemanticError "Named range '<name>' has no bounds." otherwise.
  std::pair<std::int64_t, std::int64_t> get_range_bounds(const Value& rng_dim) const;

  // ---- shape check --------------------------------------------------------
  // Checks nested list data against dims[first..]; SemanticError at the
  // first mismatch (the length message below, or a scalar where a list is
  // expected). `data_map` holds set data and range-bound names.
  void check_shape(const Value& param_data, const std::vector<Value>& dims_list, std::size_t first,
                   const Value& data_map, const std::string& name, std::size_t dim = 0) const;

  // ---- set elements and data keys ----------------------------------------
  // A list or tuple (at any depth) as a tuple; anything else unchanged.
  static Value to_key(const Value& x);
  // The elements of set data ({"elements": ...}, list, tuple, map keys, text
  // characters), each converted by to_key; none gives an empty list.
  static std::vector<Value> normalize_set_elems(const Value& obj);
  // Elements of a named set from working_data, else from the set's
  // declaration value; nothing when neither knows the set.
  DimLabels resolve_set_elems(const Value& set_name) const;
  // True when `k` has one component per node of `dims`, a tuple component
  // exactly where the dimension ranges over a set of tuples.
  bool is_full_key(const Value& k) const;
  // True when the first declaration of the set named by a set dimension is a
  // set of tuples.
  bool is_tuple_set_dim(const Value& dim_node) const;

  // ---- labels and flattening ---------------------------------------------
  DimLabels dim_labels(const Value& dim_spec) const;
  std::optional<std::int64_t> dim_start(const Value& dim_spec) const;
  Value pos_to_label(std::size_t dim_idx, std::size_t j, std::optional<std::size_t> provided_len) const;
  // Walks `node` given for dimension `dim_idx` into dict_val; `prefix` holds
  // the labels chosen so far (restored on return).
  void flatten(const Value& node, std::size_t dim_idx, std::vector<Value>& prefix);
  // The same walk from dimension 0, writing the map's script literal
  // directly; its text (after `head`) and number of entries. Nothing when some dimension
  // repeats a label (keys could then collide and the map must be built).
  // `head` starts the text (the assignment's "name = "), so that the line is
  // built once.
  std::optional<std::pair<std::string, std::size_t>> flatten_literal(const Value& node, std::string head = {});
  // Calls fn(positions, leaf) for every leaf of nested lists/tuples, depth
  // first; a value that is not a list or tuple is one leaf at no position.
  template <class Fn>
  static void flatten_positions(const Value& arr, Fn&& fn) {
    std::vector<std::size_t> pos;
    flatten_positions_impl(arr, pos, fn);
  }
  bool all_named_scalar_set_dims(const Value& pdecl) const;

  // ---- helpers shared by the steps ----------------------------------------
  // The line of the declaration of `name`, or none.
  Value declaration_line(const std::string& name) const;
  // The shape check's length message. It and the scalar message stand
  // alone, wherever they are raised: no row, no line of the model or data.
  static std::string length_message(const std::string& name, std::size_t actual, const Value& dim_name,
                                    std::int64_t expected, std::size_t dim_number);
  // The "dimensions" of a declaration as a vector: missing (and, when
  // none_is_empty, none) gives no dimensions; another non-list kind is a
  // TypeError.
  static std::vector<Value> dims_of(const Value& decl, bool none_is_empty);
  // JSON text of a value as the data section writes it: json.dumps layout,
  // except that none and non-finite numbers are written as the script reads
  // them (None, float('inf'), float('nan')).
  static std::string json_text(const Value& v);
  // A key of the data section's JSON map forms: its JSON text, or its
  // script literal where JSON has no usable form (tuples, none, non-finite).
  static std::string json_key_text(const Value& key);

 private:
  using LeafSink = std::function<void(const std::vector<Value>& key, const Value& leaf)>;
  void walk_levels(const Value& node, std::size_t dim_idx, std::vector<Value>& prefix, const LeafSink& store);
  Value eval_value(const Value& expr, const Value& lookup, TypeRead mode, const std::string& range_name) const;
  // A bound of range `range_name` reads `name`, which `lookup` lacks: the
  // missing-data error of an external parameter, else a SemanticError
  // naming both.
  [[noreturn]] void missing_bound(const Value& name, const std::string& range_name) const;
  std::pair<std::int64_t, std::int64_t> dim_bounds(const Value& dim_spec) const;

  template <class Fn>
  static void flatten_positions_impl(const Value& arr, std::vector<std::size_t>& pos, Fn& fn) {
    if (!arr.is_sequence()) {
      fn(pos, arr);
      return;
    }
    const std::vector<Value>& items = arr.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      pos.push_back(i);
      if (items[i].is_sequence()) {
        flatten_positions_impl(items[i], pos, fn);
      } else {
        fn(pos, items[i]);
      }
      pos.pop_back();
    }
  }

  // ---- data section steps (data_section.cpp) ----
  void normalise_tuple_sets();
  // Range data (a..b) of a set of integers as the list of its integers.
  void expand_set_ranges();
  void precheck_parameters();
  void declared_structures();
  void build_working_data();
  void check_one_dim_maps();
  // Map data (#[key: value]#) whose keys are flat must name exactly the
  // labels of the declared dimensions: a stray or a missing key is a
  // SemanticError naming the parameter, the key and the dimension. Data
  // given as a flat [key, value, ...] list may leave keys out, but its keys
  // are labels too.
  void check_map_keys() const;
  void positional_pass();
  bool map_with_list_keys(const std::string& name, const Value& value, const Value& pdecl);
  bool label_flatten(const std::string& name, const Value& value, const Value& pdecl);
  bool set_by_range_rows(const std::string& name, const Value& value, const Value& pdecl);
  bool tuple_set_by_range(const std::string& name, const Value& value, const Value& pdecl);
  void one_dim_literals(const std::string& name, const Value& value);
  void write_assignment(const std::string& opl_name, const std::string& literal_text);
  void write_typed_set(const std::string& opl_name, const Value& elements);
  // A one-dimensional array over the range first..last whose map literal
  // reaches the JSON size limit, written with its keys given by the range
  // (see json_range_line); false, writing nothing, otherwise.
  bool write_range_json(const std::string& opl_name, std::int64_t first, std::int64_t last,
                        const std::vector<Value>& cells);
  // Text of one or more lines, each added as a line of its own.
  void add_code_lines(std::string_view text);
  bool has_declarations() const;
  const std::vector<Value>& declarations() const;
  // The model's first declaration named `name` (of one of `types` when
  // given), or None: by hash over an index built on first use, so the
  // section's time grows linearly with the declarations and data items.
  Value find_declaration(const Value& name) const;
  Value find_declaration(const Value& name, const std::vector<std::string_view>& types) const;

  // SemanticError naming the data item that holds an infinite or NaN number.
  void refuse_non_finite_numbers() const;

  // ---- declared types (data_types.cpp) ----
  // Every data item against its declaration: the values of parameters
  // against their type and dimensions, set elements against the set's
  // element type, tuples against the fields of their tuple type. The first
  // value that does not fit is a SemanticError naming the item and where
  // it is declared and given.
  void check_declared_types() const;
  void check_array_values(const std::string& name, const Value& data, const std::string& type, std::size_t ndims) const;
  void check_set_elements(const std::string& name, const Value& data, const std::string& type) const;
  void check_tuples(const std::string& name, const Value& data, const std::string& tuple_type, bool array) const;
  // A tuple array's data against its index set: a list of tuples (not a
  // map keyed by elements), one tuple per element.
  void check_tuple_array_index(const std::string& name, const Value& data, const Value& index_set) const;
  // Map data of a parameter of two or more dimensions given level by level
  // (#[a: #[x: 1, ...]#, ...]# or #[a: [1, 2], ...]#): no deeper than its
  // dimensions, every row as long as its set and no longer than its range.
  // The keys are sparse and taken as they are. SemanticError otherwise.
  void check_nested_map_keys() const;

 public:
  // `message` about the data of `name` with where it is declared and given:
  // "... (declared on line 4 of the model, data on line 7 of the data)."
  std::string located(std::string message, const std::string& name) const;

 private:
  const std::vector<const Value*>& declarations_named(const Value& name) const;
  mutable std::optional<std::unordered_map<std::string, std::vector<const Value*>>> declarations_by_name_;
};

// For a read of parameter `name` at `index` (a list, one part per
// dimension) that the data gives no value for: the SemanticError "The data
// gives no value for 'd'[0] (declared on line 2 of the model, data on line
// 1 of the data)." when every part lies inside its declared dimension (a
// range's bounds as the data fix them, a set's elements); nullopt when a
// part lies outside, or when that cannot be told.
std::optional<mavrek::SemanticError> unset_item_error(const Value& ast, const Value& data_dict, const Value& data_lines,
                                                      const std::string& name, const Value& index);

}  // namespace milp_emitter
