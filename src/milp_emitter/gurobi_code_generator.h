// GurobiCodeGenerator: turns a parsed OPL model (an AST of string-keyed maps
// with a "type" entry) and its data into the text of a gurobipy script.
//
// The class is one coordinator spread over one source file per area:
//
//   dispatch.cpp            the handler tables: every node type and its member
//   ast_rules.h             node types, parentheses, comparisons, negation
//   generator_core.cpp      object, script skeleton, expression dispatch,
//                           expressions, names and literals, lookups, loop
//                           headers
//   declarations.cpp        declarations section (_decl_*)
//   indexed_names.cpp       indexed names and sums
//   bounds_reification.cpp  variable bounds, interval bounds, reification
//   constraints.cpp         comparison constraints and forall blocks
//   logical.cpp             implications and boolean linearisation
//   data_validation.cpp     data validation helpers
//   data_section.cpp        data section (_generate_data_declarations)
//
// with the small parts it is built from in files of their own: logger.h
// (the module's logger), iterator_map.h and name_map.h (the maps of open
// iterators and of names), json_booleans.h (the last rewrite of the text).
//
// Handlers are found by node type in three tables, one per kind (expressions
// `_expr_<type>`, constraints `_constraint_<type>`, declarations
// `_decl_<type>`), built in dispatch.cpp from the list of node kinds
// (mavrek/frontend/node_kinds.def); a new handler is one HANDLED mark
// there. A node type without a handler fails like any unknown type. Whole
// sections (data, bounds) are called directly by generate_code, and the
// script's fixed opening and closing are the blocks of script_blocks.h.
//
// Every script line is written through _add_code_line at indent_level; every
// OPL identifier becomes a script identifier through _script_name (and every
// derived or auxiliary name through _derived_name / _aux_name); every value
// written into the script goes through _literal. See the sections below.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mavrek/base/errors.h"
#include "mavrek/base/value.h"
#include "milp_emitter/ast_rules.h"
#include "milp_emitter/iterator_map.h"
#include "milp_emitter/json_booleans.h"
#include "milp_emitter/logger.h"
#include "milp_emitter/name_map.h"

namespace milp_emitter {

using mavrek::Value;

// Strictness margin of emitted strict comparisons (written 1e-05).
inline constexpr double EPS = 1e-05;
// Tolerance of emitted big-M equalities (written 1e-06).
inline constexpr double EQ_TOL = 1e-06;

// What Python's `for x in v` visits, without copying the items of a list,
// tuple or set (a map gives its keys, a text its characters; TypeError for
// values that cannot be iterated).
class Items {
 public:
  explicit Items(const Value& v) {
    if (v.is_list() || v.is_tuple() || v.is_set()) {
      items_ = &v.items();
    } else {
      owned_ = v.iterate();
      items_ = &owned_;
    }
  }
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  std::vector<Value>::const_iterator begin() const { return items_->begin(); }
  std::vector<Value>::const_iterator end() const { return items_->end(); }
  std::size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  const Value& operator[](std::size_t i) const { return (*items_)[i]; }

 private:
  std::vector<Value> owned_;
  const std::vector<Value>* items_ = nullptr;
};

// The header lines of a loop over one or several iterators, built by
// _construct_loop_header. Each line carries its depth relative to the level
// at which the loop starts; `depth` is the number of levels the lines open
// (the body is written at start level + depth).
struct LoopHeader {
  std::vector<std::pair<int, std::string>> lines;
  int depth = 0;
};

// One operator of OPL's binary arithmetic, shared by the script writer and by
// the evaluators that compute values while generating (range bounds).
struct OperatorInfo {
  std::string_view op;  // operator text as the AST carries it
  // Script text of `left op right`, given the operands' script texts.
  std::string (*script)(const std::string& left, const std::string& right);
  // The operator applied to two values (numbers), OPL semantics.
  Value (*apply)(const Value& left, const Value& right);
};

class GurobiCodeGenerator {
 public:
  // =========================================================================
  // Generator core (generator_core.cpp)
  // =========================================================================

  // `ast`: the model's root node (kept, not copied). `data_dict`: the .dat
  // data, a map or none; the generator keeps a copy of its top level,
  // completed with the values of inline parameters the data lacks.
  explicit GurobiCodeGenerator(Value ast, const Value& data_dict = Value());
  GurobiCodeGenerator(const GurobiCodeGenerator&) = delete;
  GurobiCodeGenerator& operator=(const GurobiCodeGenerator&) = delete;
  ~GurobiCodeGenerator();

  // The whole script, lines joined with "\n", no trailing line feed.
  std::string generate_code();

  // ---- fields ----
  Value ast;
  Value data_dict;
  // The line of each data item in the data file (name -> line), when the
  // data came from one; data errors name it.
  Value data_lines = Value::map();
  std::vector<std::string> gurobi_code_lines;
  int indent_level = 0;
  // OPL decision-variable name -> its name in the script.
  NameMap gurobi_var_map;
  // The line writer every area calls; replaceable per object.
  std::function<void(const std::string&)> _add_code_line;
  // Script text of the constraint label in force, or none.
  std::optional<std::string> _active_label_name_expr;
  // Tuple type name -> list of its field records (maps with "name"); filled
  // by the data section, rebuilt by the declarations section.
  Value tuple_types = Value::map();
  // Parameters the data section wrote as map literals (declarations skip them).
  std::set<std::string> dict_params;

  // Large data lines (`NAME = LITERAL` at or above the JSON size limit):
  // the data section writes them with _add_data_line, the declarations
  // section with _add_declared_data_line. When a declaration would write
  // exactly the line the data section wrote for the name, it rebinds the
  // name to a shallow copy of the value instead: the same value, without a
  // second JSON text and a second set of its texts in the interpreter.
  void _add_data_line(std::string line);
  void _add_declared_data_line(std::string line);
  struct LargeDataLine {
    std::size_t index;      // place of the written line in gurobi_code_lines
    std::string_view copy;  // Python callable giving a shallow copy of the value
  };
  std::map<std::string, LargeDataLine, std::less<>> _large_data_lines;

  void _add_code_line_impl(const std::string& line);
  // Writes a fixed block (script_blocks.h) line by line through
  // _add_code_line, its own indentation added to the current one.
  void _add_code_block(std::string_view block);

  // ---- sections ----
  void _generate_objective(const Value& objective);
  void _generate_constraints(const Value& constraints);
  void _generate_single_constraint(const Value& constraint_node, const std::string& constr_name_prefix,
                                   const IteratorMap& current_iterators);

  // ---- expression dispatch and handlers ----
  std::string _traverse_expression(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic = false);
  std::string _expr_number(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_name(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_boolean_literal(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_string_literal(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_parenthesized_expression(const Value& expr_node, const IteratorMap& current_iterators,
                                             bool symbolic);
  std::string _expr_binop(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_uminus(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_not(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_and(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_or(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_minl(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_maxl(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_funcall(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_conditional(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_field_access(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);

  // A comparison node (looking through parentheses): "binop" or "constraint"
  // with op >=, <=, ==, >, <.
  static bool _is_comparison_node(const Value& node) { return is_comparison_with_neq(strip_parens(node)); }
  // 0/1 values of conditions used as values (!, &&, || over variables).
  std::string _truth_value_binary(const Value& operand, const IteratorMap& current_iterators);
  std::string _logic_value_binary(const Value& expr_node, const IteratorMap& current_iterators, bool is_and);

  // ---- constraint names and comparison text ----
  std::string _format_name_expr(const std::string& base_prefix, const std::string& suffix = "") const;
  std::string _compute_label_expr(const Value& label_template);
  // A strict comparison keeps the margin EPS, or 1 with `whole` (both sides
  // integer-valued).
  std::string _gurobi_comparison_expr(const std::string& left_expr, const std::string& op,
                                      const std::string& right_expr, bool whole = false) const;

  // ---- declaration lookups ----
  // First declaration named `name` (any kind); none when there is none.
  Value _find_declaration_by_name(const Value& name) const;
  // First declaration named `name` whose type is one of `types` (an empty
  // list matches nothing).
  Value _find_declaration_by_name(const Value& name, const std::vector<std::string_view>& types) const;
  // `name` when a set of that name is declared, else nothing.
  std::optional<std::string> _emit_set_name_if_declared(const std::string& name) const;
  // "range(start, end + 1)" for an inline range; SemanticError when `name` is
  // not declared as an inline range.
  std::string _emit_range_from_declaration(const std::string& name, const IteratorMap& current_iterators,
                                           bool symbolic);
  bool _expr_depends_on_decision_var(const Value& node) const;
  bool _is_data_array(const std::string& name) const;
  // SemanticError naming `opl_name`, the index and the dimension when a
  // number or text subscript of `expr_node` lies outside the labels of the
  // declared dimension (checked where those labels are known now).
  void _check_constant_subscripts(const std::string& opl_name, const Value& decl, const Value& expr_node) const;

  // ---- loops ----
  // The header of a loop over `loop_vars` (script names) running over
  // `loop_ranges` (script texts, same order). One variable: one "for" line.
  // Several independent ranges: "import itertools ..." and one
  // "for a, b in itertools.product(A, B):" line. When a range names an
  // earlier loop variable (i in 1..n, j in i+1..n): one nested "for" line per
  // variable. No variable: no line, depth 0 (the body runs once).
  LoopHeader _construct_loop_header(const std::vector<std::string>& loop_vars,
                                    const std::vector<std::string>& loop_ranges) const;
  // Writes the header's lines at the current level and raises indent_level
  // by its depth; returns the depth (lower indent_level by it afterwards).
  int _open_loop(const LoopHeader& header);

  // ---- names ----
  // The one function that turns an OPL identifier into a script identifier.
  // Python keywords, names the script itself uses (gp, GRB, model, range,
  // ...) and names with a reserved auxiliary prefix or companion suffix get a
  // trailing "_"; every script name stays unique (memoised per generator).
  std::string _script_name(const std::string& opl_name);
  // A companion/derived name of an OPL name: prefix + _script_name(opl_name)
  // + suffix (e.g. _derived_name("S", "_index") -> "S_index"), unique.
  std::string _derived_name(const std::string& opl_name, const std::string& suffix, const std::string& prefix = "");
  // An auxiliary script name not derived from an OPL name (e.g.
  // "_cmp_expr_3"); reserved so no OPL name takes it; unique.
  std::string _aux_name(const std::string& candidate);
  // True for Python keywords and the names the script defines or calls.
  static bool _is_reserved_script_name(std::string_view name);

  // ---- numbers and literals ----
  // Script text of a value: Python literal syntax with non-finite floats as
  // float('inf'), float('-inf'), float('nan') (also inside containers); a
  // text as a string literal, none/True/False, lists, tuples, maps, sets.
  static std::string _literal(const Value& value);
  // Script text of a number node's value: a text stays as it is, otherwise
  // as _literal.
  static std::string _number_text(const Value& value);
  // A text as a script string literal (Python repr of a str).
  static std::string _string_literal(std::string_view text);

  // ---- operators ----
  // The operator table: "+", "-", "*", "/" (real division), "div" and "mod"
  // (C-style: quotient truncated toward zero, remainder with the dividend's
  // sign), "//" and "%" as aliases of div and mod. nullptr for others.
  static const OperatorInfo* _find_operator(std::string_view op);
  // Applies an arithmetic operator to two values; ValueError for an unknown
  // operator, ZeroDivisionError for a zero divisor.
  static Value _apply_operator(std::string_view op, const Value& left, const Value& right);
  // A range bound value as an integer: ints as they are, a whole float as
  // its integer; SemanticError naming the range otherwise.
  // `what` names the kind of thing whose range it is in the message.
  static std::int64_t _whole_range_bound(const std::string& range_name, const Value& bound,
                                         std::string_view what = "Range");
  // Value of an expression that can be computed while generating (numbers,
  // booleans, data items, inline parameters, arithmetic on them); nothing
  // when it depends on anything else (iterators, decision variables).
  std::optional<Value> _try_constant_value(const Value& node, const IteratorMap& current_iterators) const;
  // Script text of a range bound of range `range_name`: the translated
  // expression, except that a bound computable now that involves real
  // division is written as its integer (SemanticError when not whole).
  std::string _range_bound_text(const Value& bound_node, const std::string& range_name,
                                const IteratorMap& current_iterators, bool symbolic, std::string_view what = "Range");

  // ---- node access helpers ----
  // node[key] with the generator's error kinds: TypeError when `node` is
  // not a map, KeyError naming `key` when it is missing.
  static const Value& _req(const Value& node, const char* key);
  // node.get(key, default): the default when missing; AttributeError when
  // `node` is not a map (as Python's .get on a list).
  static Value _opt(const Value& node, const char* key, const Value& default_value = Value());

  // =========================================================================
  // Declaration emitters (declarations.cpp)
  // =========================================================================
  void _generate_declarations(const Value& declarations);
  void _decl_dvar(const Value& declaration);
  void _decl_dvar_indexed(const Value& declaration);
  void _decl_tuple_type(const Value& declaration);
  void _decl_set_of_tuples(const Value& declaration);
  void _decl_typed_set(const Value& declaration);
  void _decl_set_declaration(const Value& declaration);
  void _decl_range_declaration_inline(const Value& declaration);
  void _decl_range_declaration_external(const Value& declaration);
  void _decl_parameter_inline(const Value& declaration);
  void _decl_parameter_inline_indexed(const Value& declaration);
  void _decl_parameter_external(const Value& declaration);
  void _decl_parameter_external_indexed(const Value& declaration);
  void _decl_parameter_external_explicit(const Value& declaration);
  void _decl_parameter_external_explicit_indexed(const Value& declaration);
  // Throws the SemanticError of an external parameter (its declaration node)
  // that the data does not give, naming the range it bounds when one does.
  [[noreturn]] void _missing_parameter_data(const Value& declaration) const;
  // Named sets whose literal line a decision variable declaration wrote.
  std::set<std::string> _emitted_tuple_sets;

  // =========================================================================
  // Indexed names and sums (indexed_names.cpp)
  // =========================================================================

  // The record of one materialised sum of comparisons: the script list of its
  // auxiliary binaries (a map of lists keyed by the scope when scoped) and the
  // name of its term count.
  struct ComparisonSumMeta {
    std::string list_name;
    std::optional<std::string> len_var;   // unscoped count, once written
    std::optional<std::string> len_name;  // scoped count map, once written
    std::vector<std::string> scope_vars;  // OPL names of the scope iterators
    int loop_context = 0;                 // script loop body it was written in
  };
  using ComparisonSumMetaPtr = std::shared_ptr<ComparisonSumMeta>;
  using ComparisonSumRegistry =
      std::unordered_map<Value, ComparisonSumMetaPtr, mavrek::IdentityHash, mavrek::IdentityEq>;

  // One open loop variable around the code being written. `from_sum` marks
  // a variable bound by a sum's generator expression rather than by a loop
  // statement of the script; such a variable is only usable inside that
  // expression, so auxiliaries that depend on it are pre-built by loops of
  // their own (carrying the sum's filter).
  struct ActiveIterator {
    std::string name;   // OPL iterator name
    std::string range;  // range text of its loop
    bool from_sum = false;
    int sum_id = 0;                     // the sum frame that opened it
    std::optional<std::string> filter;  // that sum's filter text, if any
  };

  // The open variables that scope an auxiliary: their OPL names, script
  // names, range texts and the filters of the sums that opened them.
  struct LoopScope {
    std::vector<std::string> vars;
    std::vector<std::string> script_vars;
    std::vector<std::string> ranges;
    std::vector<std::string> filters;
    bool empty() const { return vars.empty(); }
  };

  std::string _expr_indexed_name(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  std::string _expr_sum(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic);
  // Script text of one subscript of an indexed name.
  std::string _emit_index_expr(const Value& dim_expr, const IteratorMap& current_iterators, bool symbolic);
  // True when `decl` is declared over exactly one set of tuples.
  bool _is_tuple_indexed(const Value& decl) const;
  // Range text of one sum iterator's range node.
  std::string _sum_range_text(const Value& range_node, const IteratorMap& current_iterators);
  // Script text of a loop's range (a range, a named range or a set), shared
  // by sums and forall blocks; `loop_kind` names the loop in errors.
  std::string _loop_range_text(const Value& range_node, const IteratorMap& current_iterators, const char* loop_kind);
  // Range text of a declared inline range for a loop; a range whose bounds
  // refer back to itself is a SemanticError, not an endless recursion.
  std::string _declared_range_text(const std::string& name, const IteratorMap& current_iterators);
  std::vector<std::string> _ranges_in_resolution;
  // Nesting of indexed names, sums and loop ranges being translated; a model
  // whose declarations refer to themselves stops with an error at a fixed
  // depth instead of exhausting the stack.
  int _translation_depth = 0;
  // Above 0 while a structural key is being computed: sums met then get no
  // key of their own (their lines are rolled back anyway), which keeps the
  // cost of nested sums of comparisons from doubling at every level.
  int _struct_key_depth = 0;
  struct DepthGuard {
    explicit DepthGuard(GurobiCodeGenerator& g);
    ~DepthGuard() { --g_._translation_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    GurobiCodeGenerator& g_;
  };
  // The one structural key of a sum of comparisons (none for other sums):
  // iterators with their ranges, operator, sides, filter and the loop body it
  // stands in. Computing it writes nothing.
  std::optional<std::string> _comparison_sum_struct_key(const Value& sum_node, const IteratorMap& current_iterators);
  // The record a sum node can reuse at this place: by identity, then by
  // structural key; null when none applies.
  ComparisonSumMetaPtr _find_comparison_sum_record(const Value& sum_node, const IteratorMap& current_iterators);
  // Follows "parenthesized_expression" nodes down to the wrapped node.
  static Value _unwrap_paren(const Value& n) { return strip_parens(n); }
  static bool _is_comparison(const Value& node) { return is_comparison_without_neq(node); }
  // The tree with every comparison compared with a truth value (`(c) == false`,
  // `(c) != true`, `(c) == 1`, ...) replaced by the comparison or its
  // negation, unless that is a != (which has no value form); unchanged
  // subtrees are shared, the input is not changed.
  static Value _fold_truth_comparisons(const Value& node);

  std::optional<std::vector<ActiveIterator>> _active_iterator_ranges;
  std::optional<std::int64_t> _sum_cmp_counter;
  std::optional<ComparisonSumRegistry> _comparison_sum_meta;
  std::optional<std::map<std::string, ComparisonSumMetaPtr>> _comparison_sum_key_map;
  // Registers a materialised sum under its node and, when set, its key;
  // every registration is logged so that a rollback can undo it.
  void _register_comparison_sum(const Value& sum_node, const std::optional<std::string>& key,
                                const ComparisonSumMetaPtr& meta);
  struct SumRegistration {
    Value node;  // none for a key registration
    std::string key;
    ComparisonSumMetaPtr previous;  // what the entry held before, or null
  };
  std::vector<SumRegistration> _sum_registration_log;
  // Identifies the innermost script loop body being written (0: top level);
  // auxiliaries written inside one body are never reused from another.
  int _loop_context = 0;
  int _loop_context_counter = 0;
  int _sum_frame_counter = 0;

  // =========================================================================
  // Bounds and reification (bounds_reification.cpp)
  // =========================================================================

  // (lower, upper); none on a side means no bound known there.
  struct LinearBounds {
    std::optional<double> lower;
    std::optional<double> upper;
    bool complete() const { return lower.has_value() && upper.has_value(); }
    bool operator==(const LinearBounds&) const = default;
  };

  void _collect_variable_bounds(const Value& constraints);
  // The interval of a value the data fix now: numbers, scalar parameters,
  // indexed parameters (smallest and largest value in the data) and
  // arithmetic of those; nothing when the value is not known here.
  std::optional<LinearBounds> _data_interval(const Value& node) const;
  // The number of elements of a loop range the data fix now.
  // The start and end nodes of a range written in place or named; false for
  // other kinds.
  bool _range_ends(const Value& range_node, Value& start, Value& end) const;
  std::optional<double> _range_size(const Value& range_node) const;
  // The smallest and largest value of a loop range the data fix now (its
  // ends may read enclosing iterators); nothing when not known or empty.
  std::optional<LinearBounds> _range_interval(const Value& range_node) const;
  // Iterators whose values _data_interval reads from their loop's range,
  // innermost last: (name, the range's interval when known). A scope adds a
  // loop's iterators and takes them off again when it ends.
  mutable std::vector<std::pair<std::string, std::optional<LinearBounds>>> _iterator_ranges_in_scope;
  class IteratorRangeScope {
   public:
    // `iterators`: the loop's list of {"iterator", "range"} nodes.
    IteratorRangeScope(const GurobiCodeGenerator& gen, const Value& iterators);
    ~IteratorRangeScope() { gen_._iterator_ranges_in_scope.resize(size_); }
    IteratorRangeScope(const IteratorRangeScope&) = delete;
    IteratorRangeScope& operator=(const IteratorRangeScope&) = delete;

   private:
    const GurobiCodeGenerator& gen_;
    std::size_t size_;
  };
  // Bounds a linear row (<=, >= or ==) puts on its variables from the
  // others' bounds and the data: a term gets one when every other term is
  // bounded on the side that matters. `target` gives the name to record a
  // variable node's bound under, or nothing when the row does not hold for
  // all of that variable. True when a bound was recorded or tightened.
  bool _bounds_from_row(const Value& row, const std::function<std::optional<std::string>(const Value&)>& target);
  LinearBounds _var_bounds_safe(const Value& var_node) const;
  std::optional<LinearBounds> _linear_bounds_safe(const Value& node) const;
  // The big-M of a reification of `left op right`.
  double _reify_big_m(const Value& left_node, const Value& right_node) const;
  // The lines (joined by "\n") that tie binary `aux_sym` to the truth of
  // `left op right`; the caller writes them after the binary's addVar line.
  // With `whole` (both sides integer-valued) the rows separate by 1 and use
  // no tolerance.
  std::string _emit_reify_comparison(const Value& left_node, const Value& right_node, const std::string& left_expr,
                                     const std::string& right_expr, const std::string& op, const std::string& aux_sym,
                                     bool whole = false);
  // Notes that the big-M fallback stands in for the unknown bounds of the
  // sides; the script tells the user once per variable.
  void _note_fallback_big_m(const Value& left_node, const Value& right_node);
  std::vector<std::string> _fallback_big_m_vars;
  // A comparison used as a 0/1 value (writes the auxiliaries it needs).
  std::string _reify_scoped_comparison(const Value& comp_node, const IteratorMap& current_iterators);
  // (list expression, count expression) of a sum-of-comparisons record.
  std::pair<std::string, std::optional<std::string>> _comparison_sum_accessors(
      const ComparisonSumMeta& meta, const IteratorMap& current_iterators) const;
  // The open sum-bound variables that scope an auxiliary written here.
  LoopScope _active_scope_iterators(const IteratorMap& current_iterators,
                                    const std::vector<std::string>& local_loop_vars = {}) const;
  std::string _format_scope_key_expr(const std::vector<std::string>& scope_vars,
                                     const IteratorMap& current_iterators) const;
  // Writes the loops (and sum filters) over a scope; returns the levels opened.
  int _open_scope_loops(const LoopScope& scope);
  // Marks the named open variables as bound by script loops from here on,
  // in a fresh loop context.
  void _enter_script_loops(const std::vector<std::string>& names);

  // Everything an emitter may change while it writes, so that a failure can
  // put the generator back as it was.
  struct GeneratorCheckpoint {
    std::size_t line_count = 0;
    int indent_level = 0;
    std::optional<std::string> label;
    std::optional<std::vector<ActiveIterator>> active;
    std::optional<int> loop_depth;
    int loop_context = 0;
    std::optional<std::int64_t> sum_cmp_counter;
    std::optional<std::int64_t> cmp_expr_counter;
    std::int64_t eq_side_counter = 0;
    bool had_sum_meta = false;
    bool had_key_map = false;
    std::size_t registrations = 0;
  };
  GeneratorCheckpoint _checkpoint() const;
  void _rollback(const GeneratorCheckpoint& cp);

  std::optional<std::map<std::string, double>> _collected_lbs;
  std::optional<std::map<std::string, double>> _collected_ubs;
  std::optional<std::int64_t> _comparison_expr_counter;
  std::int64_t _reify_eq_counter = 0;

  // =========================================================================
  // Constraint emitters (constraints.cpp)
  // =========================================================================
  void _constraint_constraint(const Value& constraint_node, const std::string& constr_name_prefix,
                              const IteratorMap& current_iterators);
  // A comparison constraint as its rows see it: the operator and sides after
  // a comparison compared with a truth value is folded, the sides without
  // their parentheses, the name prefix and the open iterators.
  struct ComparisonRow {
    const std::string& op;
    const Value& left;
    const Value& right;
    const Value& L;
    const Value& R;
    const std::string& prefix;
    const IteratorMap& iterators;
  };
  // The rows of a comparison constraint, tried in order: each writes the
  // constraint and returns true when the node is of its form.
  bool _row_comparisons_compared(const ComparisonRow& row);
  bool _row_bool_tied_to_comparison(const ComparisonRow& row);
  bool _row_comparison_count_bound(const ComparisonRow& row);
  bool _row_reified_comparison_count(const ComparisonRow& row);
  bool _row_not_equal(const ComparisonRow& row);
  bool _row_plain_comparison(const ComparisonRow& row);
  // A boolean decision variable (plain or indexed).
  bool _is_bool_dvar_node(const Value& n) const;
  void _add_constr(const std::string& body, const std::string& name);
  void _constraint_forall_constraint(const Value& constraint_node, const std::string& constr_name_prefix,
                                     const IteratorMap& current_iterators);
  std::string _forall_range_expr(const Value& rng, const IteratorMap& current_iterators);
  // (OPL loop variable names, range texts); each later range sees the
  // earlier iterators of the same list.
  std::pair<std::vector<std::string>, std::vector<std::string>> _extract_forall_loops(
      const Value& iterators, const IteratorMap& current_iterators);
  void _emit_forall_inner_constraints(const Value& constraint_node, const std::string& constr_name_prefix,
                                      const std::vector<std::string>& loop_vars, const IteratorMap& new_iterators);
  std::string _emit_index_condition(const Value& node, const IteratorMap& current_iterators);
  // True when the node only takes whole values (integer and boolean
  // variables, integer data and constants, +, -, * of such).
  bool _is_integer_valued(const Value& node, const IteratorMap& current_iterators) const;
  // The record of a sum of comparisons, translating the sum once if needed.
  ComparisonSumMetaPtr _lookup_comparison_sum(const Value& sum_node, const IteratorMap& current_iterators);

  std::optional<int> _materialized_loop_depth;

  // =========================================================================
  // Logical constraint linearisation (logical.cpp)
  // =========================================================================
  // An implication "antecedent => consequent": composite boolean sides
  // become auxiliary binaries related by one inequality; comparison sides
  // are written as an indicator fast path when a side is a binary variable,
  // else through a flag binary with indicator pairs and big-M relaxation.
  void _constraint_implication_constraint(const Value& constraint_node, const std::string& constr_name_prefix,
                                          const IteratorMap& current_iterators);
  // Running number of the auxiliary binaries of logical expressions
  // (created by the first implication, never reset).
  std::optional<std::int64_t> _bool_aux_counter;

  // =========================================================================
  // Data validation helpers (data_validation.cpp)
  // =========================================================================

  // =========================================================================
  // Data section (data_section.cpp)
  // =========================================================================
  // Writes the data section (the first section of the script) from the
  // .dat data; normalises `data_dict` in place and fills dict_params and
  // tuple_types for the later sections. The run context and the validation
  // helpers live in DataPass (data_validation.h).
  void _generate_data_declarations(const Value& data_dict);

 private:
  // Script-name registry of _script_name / _derived_name / _aux_name.
  std::unordered_map<std::string, std::string> _script_names;  // key -> script name
  std::unordered_set<std::string> _used_script_names;
  std::string _claim_script_name(const std::string& key, std::string candidate);

  // Index of the declarations by name for _find_declaration_by_name: name ->
  // positions in the declarations list, in list order. Built on first use
  // and rebuilt when the list is another object or has changed length (the
  // truth-comparison fold replaces the tree). `list` holds the indexed list,
  // so its address cannot be reused by another. `usable` is false when a
  // declaration is not a map, and the lookups then scan the list.
  struct DeclarationIndex {
    Value list;
    std::size_t size = 0;
    bool usable = false;
    std::unordered_map<std::string, std::vector<std::size_t>> positions;
  };
  mutable DeclarationIndex _decl_index;
  // The positions of declarations named `name` (a text), or nullptr when the
  // index cannot answer and the caller must scan.
  const std::vector<std::size_t>* _declaration_positions(const Value& declarations, const Value& name) const;
};

// ---------------------------------------------------------------------------
// Dispatch (dispatch.cpp): the handler of a node type, or nullptr.
// ---------------------------------------------------------------------------
using ExprHandler = std::string (GurobiCodeGenerator::*)(const Value& expr_node, const IteratorMap& current_iterators,
                                                         bool symbolic);
using ConstraintHandler = void (GurobiCodeGenerator::*)(const Value& constraint_node,
                                                        const std::string& constr_name_prefix,
                                                        const IteratorMap& current_iterators);
using DeclHandler = void (GurobiCodeGenerator::*)(const Value& declaration);
ExprHandler find_expr_handler(std::string_view type);
ConstraintHandler find_constraint_handler(std::string_view type);
DeclHandler find_decl_handler(std::string_view type);

// The seam for test-only constraint handlers ("probes"): a handler for a node
// type that the constraint table does not list, consulted after the table.
// Add probes before generating (a test's static initialisation); false, and
// nothing added, for a type the table or an earlier probe already holds.
using ProbeConstraintHandler =
    std::function<void(GurobiCodeGenerator&, const Value& constraint_node, const std::string& constr_name_prefix,
                       const IteratorMap& current_iterators)>;
bool add_probe_constraint_handler(const std::string& type, ProbeConstraintHandler handler);
const ProbeConstraintHandler* find_probe_constraint_handler(std::string_view type);

}  // namespace milp_emitter
