// Declarations section: decision variables, parameters, ranges, sets, typed
// sets, tuple types and sets of tuples, ending with model.update().
#include <string>
#include <utility>
#include <vector>

#include "mavrek/base/tuple_set_helper.h"
#include "milp_emitter/loop_limits.h"
#include "milp_emitter/gurobi_code_generator.h"
#include "milp_emitter/json_data.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

namespace {

// The vtype and lb arguments of a variable declaration, by OPL type.
struct VarTypeArgs {
  std::string vtype;  // ", vtype=..." part without the leading ", ", or empty
  std::string lb;     // "lb=..." or empty
};

// The five OPL variable types compared one by one; any other type gives
// neither argument.
VarTypeArgs exact_var_type_args(const Value& var_type) {
  // The text is read before the kind check, but a non-text type still returns at the next line
  // with neither argument, so only the name is written.
  const std::string t = var_type.is_str() ? var_type.as_str() : std::string();
  if (!var_type.is_str()) return {};
  // A boolean gets no lb, leaving the lower bound to Gurobi's default for a binary variable.
  if (t == "boolean") return {"vtype=GRB.BINARY", ""};
  if (t == "int+") return {"vtype=GRB.INTEGER", "lb=0"};
  if (t == "int") return {"vtype=GRB.INTEGER", "lb=-GRB.INFINITY"};
  if (t == "float+") return {"vtype=GRB.CONTINUOUS", "lb=0"};
  if (t == "float") return {"vtype=GRB.CONTINUOUS", "lb=-GRB.INFINITY"};
  return {};
}

// The declarations section's own rule for a variable over one named set:
// integer by the prefix "int", continuous otherwise.
VarTypeArgs prefix_var_type_args(const Value& var_type) {
  // Unlike exact_var_type_args, an unknown type still gets arguments: "num" gives
  // vtype=GRB.CONTINUOUS with lb=-GRB.INFINITY.
  const std::string t = text_of(var_type);
  if (t == "boolean") return {"vtype=GRB.BINARY", ""};
  // rfind from position 0 is a prefix test, so "int" and "int+" both count as integer.
  const bool integer = t.rfind("int", 0) == 0;
  const std::string lb = (t == "int+" || t == "float+") ? "lb=0" : "lb=-GRB.INFINITY";
  return {integer ? "vtype=GRB.INTEGER" : "vtype=GRB.CONTINUOUS", lb};
}

// "vtype=..., name='x', lb=..." (each part only when present).
std::string var_arguments(const VarTypeArgs& args, const std::string& name_literal) {
  // For {"vtype=GRB.INTEGER", "lb=0"} and 'x' this builds "vtype=GRB.INTEGER, name='x', lb=0";
  // with both parts empty it is just "name='x'".
  std::string out;
  if (!args.vtype.empty()) out += args.vtype + ", ";
  out += "name=" + name_literal;
  if (!args.lb.empty()) out += ", " + args.lb;
  return out;
}

// Dexprs are dropped at once in _generate_declarations, while tuple arrays are dropped only after
// the set-of-tuples check.
const std::string_view kSkippedKinds[] = {ast::kDexpr, ast::kDexprIndexed, ast::kTupleArray, ast::kTupleArrayExternal};

// Whether the name `name` is read anywhere in an expression. Walked with a
// work list, so a long flat chain costs no stack.
bool reads_name(const Value& root, const Value& name) {
  // Every map entry and list item is pushed, so a name node nested under any field counts;
  // visiting order does not matter since only presence is reported.
  std::vector<const Value*> todo{&root};
  while (!todo.empty()) {
    const Value* node = todo.back();
    todo.pop_back();
    if (node->is_map()) {
      if (is_type(*node, ast::kName) && node->get("value") == name) return true;
      for (const auto& entry : node->entries()) todo.push_back(&entry.second);
    } else if (node->is_list()) {
      for (const Value& item : node->items()) todo.push_back(&item);
    }
  }
  return false;
}

// " It is a bound of range 'R'." for the first declared range (a named one,
// or the index range of a declaration) whose bounds read `name`; empty when
// none does. (The error's own line is the parameter's.)
std::string range_bound_note(const Value& declarations, const Value& name) {
  // Declarations are scanned in order and the first match wins; an inline range is checked by its
  // start and end, any other declaration by the range-index nodes among its dimensions.
  for (const Value& decl : Items(declarations)) {
    if (!decl.is_map()) continue;
    if (is_type(decl, ast::kRangeDeclarationInline)) {
      if (reads_name(decl.get("start"), name) || reads_name(decl.get("end"), name)) {
        return " It is a bound of range '" + text_of(decl.get("name")) + "'.";
      }
      continue;
    }
    const Value dims = decl.get("dimensions");
    if (!dims.is_list()) continue;
    for (const Value& dim : dims.items()) {
      if (is_type(dim, ast::kRangeIndex) && (reads_name(dim.get("start"), name) || reads_name(dim.get("end"), name))) {
        return " It is a bound of the index range of '" + text_of(decl.get("name")) + "'.";
      }
    }
  }
  return {};
}

}  // namespace

// ===========================================================================
// Section
// ===========================================================================
void GurobiCodeGenerator::_generate_declarations(const Value& declarations) {
  _add_code_line("# Decision Variables and Parameters");
  // Cleared on each call, so tuple types from an earlier run do not leak; _decl_tuple_type fills
  // it again.
  tuple_types = Value::map();
  Logger::debug("Entering _generate_declarations");

  for (const Value& decl : Items(declarations)) {
    const Value type_value = _opt(decl, "type");
    // A missing type gives an empty text here so the checks below can run; the KeyError comes
    // after the debug log.
    const std::string type = type_value.is_none() ? std::string() : text_of(type_value);
    bool skipped = false;
    for (std::string_view kind : kSkippedKinds)
      if (type_value.is_str() && type == kind) skipped = true;
    // Dexprs are skipped before anything is written, so they never reach a handler.
    if (skipped && (type == ast::kDexpr || type == ast::kDexprIndexed)) continue;

    const bool is_parameter = type.rfind("parameter_", 0) == 0;
    // The enabled check avoids building the message text when debug logging is off.
    if (is_parameter && Logger::enabled(LogLevel::Debug)) {
      Logger::debug("_generate_declarations: Emitting parameter '" + mavrek::py_str(_opt(decl, "name")) +
                    "' type=" + mavrek::py_str(type_value) + " inline=" + mavrek::py_str(_opt(decl, "inline")) +
                    " external=" + mavrek::py_str(_opt(decl, "external")));
    }
    if (type_value.is_none()) throw mavrek::KeyError(Value("type"));

    // Sets of tuples are dispatched before the skipped test and the handler table; their handler
    // writes nothing.
    if (type == ast::kSetOfTuples || type == ast::kSetOfTuplesExternal) {
      _decl_set_of_tuples(decl);
      continue;
    }
    if (skipped) continue;  // tuple arrays: written by the data section
    if (type == ast::kTypedSet || type == ast::kTypedSetExternal) {
      _decl_typed_set(decl);
      continue;
    }
    // Only a variable over exactly one named-set dimension is written here, with the prefix rule
    // for its type; every other indexed variable goes to _decl_dvar_indexed through the handler
    // table.
    if (type == ast::kDvarIndexed) {
      const Value dims = _opt(decl, "dimensions", Value::list());
      if (dims.size() == 1) {
        const Value dim = Items(dims)[0];
        if (is_type(dim, ast::kNamedSetDimension)) {
          // A variable over one named set: written here directly.
          const std::string opl_name = text_of(_req(decl, "name"));
          const std::string set_name = _script_name(text_of(_req(dim, "name")));
          const VarTypeArgs args = prefix_var_type_args(_req(decl, "var_type"));
          const std::string script = _script_name(opl_name);
          _add_code_line(script + " = model.addVars(" + set_name + ", " +
                         var_arguments(args, _string_literal(opl_name)) + ")");
          gurobi_var_map[opl_name] = script;
          continue;
        }
      }
    }
    // A parameter already written as a map keyed by set elements (see
    // _decl_parameter_inline_indexed) is skipped, so a later declaration of the same name does not
    // overwrite it.
    if (is_parameter && dict_params.count(text_of(_opt(decl, "name")))) continue;

    // An unknown type is a NotImplementedError naming it, not a silent skip.
    const DeclHandler handler = find_decl_handler(type);
    if (!handler) {
      throw mavrek::NotImplementedError("Declaration type '" + type +
                                        "' is not supported by the Gurobi code generator.");
    }
    (this->*handler)(decl);
  }

  // Gurobi applies added variables only on update, so their attributes can be read after this
  // line.
  _add_code_line("");
  _add_code_line("model.update()");
  _add_code_line("");
}

// ===========================================================================
// Decision variables
// ===========================================================================
void GurobiCodeGenerator::_decl_dvar(const Value& decl) {
  const std::string opl_name = text_of(_req(decl, "name"));
  const Value& var_type = _req(decl, "var_type");
  const std::string script = _script_name(opl_name);
  // Unknown types give only the name argument, leaving type and bounds to Gurobi's defaults.
  _add_code_line(script + " = model.addVar(" + var_arguments(exact_var_type_args(var_type), _string_literal(opl_name)) +
                 ")");
  gurobi_var_map[opl_name] = script;
}

void GurobiCodeGenerator::_decl_dvar_indexed(const Value& decl) {
  const std::string opl_name = text_of(_req(decl, "name"));
  const Value& var_type = _req(decl, "var_type");
  const Value& dimensions = _req(decl, "dimensions");

  std::vector<std::string> range_args;
  for (const Value& dim : Items(dimensions)) {
    const std::string dim_type = text_of(_req(dim, "type"));
    if (dim_type == ast::kRangeIndex) {
      // The size check uses constant bounds only; _try_constant_value is called with no iterators,
      // so bounds that cannot be fixed are left to check_range_size.
      check_range_size(_try_constant_value(_req(dim, "start"), IteratorMap{}),
                       _try_constant_value(_req(dim, "end"), IteratorMap{}),
                       "The index range of variable '" + opl_name + "'");
      const std::string start =
          _range_bound_text(_req(dim, "start"), opl_name, IteratorMap{}, true, "The index range of variable");
      const std::string end =
          _range_bound_text(_req(dim, "end"), opl_name, IteratorMap{}, true, "The index range of variable");
      // Python's range excludes its end, so 1..3 becomes "range(1, 3 + 1)".
      range_args.push_back("range(" + start + ", " + end + " + 1)");
    } else if (dim_type == ast::kNamedRangeDimension) {
      const std::string range_name = text_of(_req(dim, "name"));
      // The index starts at the range's own first value: the dimension's
      // start when the front end gave it, else the range declaration's.
      Value start_node = _opt(dim, "start");
      // The declaration's start is used only when the dimension carries none; if both lack it, the
      // start written is 1.
      if (start_node.is_none()) {
        const Value range_decl = _find_declaration_by_name(Value(range_name), {ast::kRangeDeclarationInline});
        if (range_decl.is_map()) start_node = range_decl.get("start");
      }
      if (const Value range_decl = _find_declaration_by_name(Value(range_name), {ast::kRangeDeclarationInline});
          range_decl.is_map()) {
        // The size check runs only when an inline declaration of the range is found; a missing
        // start counts as 1.
        check_range_size(start_node.is_none() ? std::optional<Value>(Value(1)) : _try_constant_value(start_node, {}),
                         _try_constant_value(_opt(range_decl, "end"), IteratorMap{}),
                         "Variable '" + opl_name + "' over range '" + range_name + "'");
      }
      const std::string start =
          start_node.is_none() ? "1" : _range_bound_text(start_node, range_name, IteratorMap{}, true);
      // The range's script variable holds its end, since _decl_range_declaration_inline writes
      // only the end bound.
      range_args.push_back("range(" + start + ", " + _script_name(range_name) + " + 1)");
    } else if (dim_type == ast::kNamedSetDimension) {
      const std::string set_name = text_of(_req(dim, "name"));
      const Value members = mavrek::TupleSetHelper::get_tuple_set(set_name, ast, data_dict);
      const std::string script_set = _script_name(set_name);
      // A set's members are written once across all declarations, tracked by _emitted_tuple_sets;
      // an empty or unknown set writes nothing, though the index still names its script variable.
      if (members.truthy() && !_emitted_tuple_sets.count(set_name)) {
        _add_code_line(script_set + " = " + _literal(members));
        _emitted_tuple_sets.insert(set_name);
      }
      range_args.push_back(script_set);
    } else {
      throw mavrek::ValueError("Unsupported dimension type in declaration for " + opl_name + ": " + dim_type);
    }
  }
  // An empty dimensions list would otherwise give "model.addVars(, ...)".
  if (range_args.empty()) {
    throw mavrek::ValueError("Indexed decision variable '" + opl_name + "' has no dimensions.");
  }

  std::string index;
  // One dimension is used as it is; several are combined, e.g. "itertools.product(range(1, n + 1),
  // S)", so each key is a tuple of one label per dimension.
  if (range_args.size() == 1) {
    index = range_args[0];
  } else {
    index = "itertools.product(";
    for (std::size_t i = 0; i < range_args.size(); ++i) index += (i ? ", " : "") + range_args[i];
    index += ")";
  }
  const std::string script = _script_name(opl_name);
  _add_code_line(script + " = model.addVars(" + index + ", " +
                 var_arguments(exact_var_type_args(var_type), _string_literal(opl_name)) + ")");
  gurobi_var_map[opl_name] = script;
}

// ===========================================================================
// Ranges, sets and tuple types
// ===========================================================================
void GurobiCodeGenerator::_decl_tuple_type(const Value& decl) {
  const Value& name = _req(decl, "name");
  const Value& fields = _req(decl, "fields");
  // Keyed by the declaration's name; a later declaration of the same name replaces the fields.
  tuple_types.set_item(name, fields);
}

void GurobiCodeGenerator::_decl_set_of_tuples(const Value&) {
  // Sets of tuples are written by the data section.
}

void GurobiCodeGenerator::_decl_typed_set(const Value& decl) {
  const Value& name = _req(decl, "name");
  // The inline value is used unless it is none or an empty list; only then does data_dict supply
  // the elements, and with neither the line is "S = []".
  Value elements = _opt(decl, "value");
  const bool empty = elements.is_none() || (elements.is_list() && elements.empty());
  if (empty && data_dict.contains(name)) elements = data_dict[name];
  std::string line = _script_name(text_of(name)) + " = [";
  if (!elements.is_none()) {
    bool first = true;
    for (const Value& e : Items(elements)) {
      if (!first) line += ", ";
      first = false;
      line += _literal(e);
    }
  }
  line += "]";
  // A large set goes as JSON text, as in the data section: Python compiles
  // a literal of millions of texts with gigabytes of memory.
  _add_declared_data_line(std::move(line));
}

void GurobiCodeGenerator::_decl_set_declaration(const Value& decl) {
  const Value& name = _req(decl, "name");
  // A data-driven set must have data; the error carries the declaration's line number when the
  // node has one.
  if (!data_dict.contains(name)) {
    throw mavrek::SemanticError("Set '" + text_of(name) + "' declared in .mod but not found in .dat file.",
                                _opt(decl, "lineno"));
  }
  _add_declared_data_line(_script_name(text_of(name)) + " = " + _literal(data_dict[name]));
}

void GurobiCodeGenerator::_decl_range_declaration_inline(const Value& decl) {
  const std::string name = text_of(_req(decl, "name"));
  const std::string end = _range_bound_text(_req(decl, "end"), name, IteratorMap{}, true);
  // Only the end bound is written as the range's value; code that iterates it supplies the start
  // itself.
  _add_code_line(_script_name(name) + " = " + end);
}

void GurobiCodeGenerator::_decl_range_declaration_external(const Value& decl) {
  // Every external range is refused, whatever its data.
  throw mavrek::SemanticError("Range '" + text_of(_req(decl, "name")) +
                              "' declared as external. Ranges must be defined in the model with explicit bounds "
                              "(e.g., range Items = 1..N;)");
}

// ===========================================================================
// Parameters
// ===========================================================================
void GurobiCodeGenerator::_decl_parameter_inline(const Value& decl) {
  const std::string name = text_of(_req(decl, "name"));
  const Value& value = _req(decl, "value");
  _add_code_line(_script_name(name) + " = " + _literal(value));
}

void GurobiCodeGenerator::_decl_parameter_inline_indexed(const Value& decl) {
  const std::string name = text_of(_req(decl, "name"));
  const Value dimensions = _opt(decl, "dimensions", Value::list());
  // The keyed form applies only to a single named-set dimension with known, non-empty members;
  // otherwise the value is written as it stands at the end.
  if (dimensions.size() == 1) {
    const Value dim = Items(dimensions)[0];
    if (text_of(_req(dim, "type")) == ast::kNamedSetDimension) {
      const std::string set_name = text_of(_req(dim, "name"));
      const Value keys = mavrek::TupleSetHelper::get_tuple_set(set_name, ast, data_dict);
      if (keys.truthy()) {
        Value vals = _opt(decl, "value");
        // A falsy value becomes an empty list, so a set of three members with no value fails the
        // check as "length 0 ... length 3".
        if (!vals.truthy()) vals = Value::list();
        const std::vector<Value> key_items = keys.iterate();
        const std::size_t n_vals = vals.size();  // TypeError for a single number
        // Values pair with members by position, so their counts must match: set {a,b,c} with [1,2]
        // reports length 2 against 3.
        if (n_vals != key_items.size()) {
          throw mavrek::SemanticError("Parameter '" + name + "' length " + std::to_string(n_vals) +
                                      " does not match index set '" + set_name + "' length " +
                                      std::to_string(key_items.size()) + ".");
        }
        // Keyed by the set's elements: a tuple member by its tuple, a plain
        // member by itself, so a subscript by a set element finds its value.
        Value param_dict = Value::map();
        const std::vector<Value> val_items = vals.iterate();
        for (std::size_t i = 0; i < key_items.size(); ++i) param_dict.set_item(key_items[i], val_items[i]);
        _add_code_line(_script_name(name) + " = " + _literal(param_dict));
        // Recording the name lets _generate_declarations skip any later declaration of this
        // parameter.
        dict_params.insert(name);
        return;
      }
    }
  }
  _add_code_line(_script_name(name) + " = " + _literal(_req(decl, "value")));
}

void GurobiCodeGenerator::_missing_parameter_data(const Value& decl) const {
  const Value& name = _req(decl, "name");
  const std::string type = text_of(_opt(decl, "type"));
  std::string message = "Parameter '" + text_of(name) + "' ";
  // The prefix test also covers the indexed explicit form, which shares the "= ..." wording.
  if (type.rfind(ast::kParameterExternalExplicit, 0) == 0) {
    message += "declared with '= ...' in .mod but not found in .dat file.";
  } else {
    message +=
        "declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as external if intended.";
  }
  // The note is added only when some range bound reads this parameter, so a missing bound value is
  // traced back to the range.
  message += range_bound_note(_opt(ast, "declarations", Value::list()), name);
  throw mavrek::SemanticError(message, _opt(decl, "lineno"));
}

void GurobiCodeGenerator::_decl_parameter_external(const Value& decl) {
  const Value& name = _req(decl, "name");
  // _missing_parameter_data always throws, so the line below is reached only when data exists.
  if (!data_dict.contains(name)) _missing_parameter_data(decl);
  _add_declared_data_line(_script_name(text_of(name)) + " = " + _literal(data_dict[name]));
}

// The indexed form is emitted exactly like the scalar one; the data's shape comes from data_dict.
void GurobiCodeGenerator::_decl_parameter_external_indexed(const Value& decl) { _decl_parameter_external(decl); }

// Differs from _decl_parameter_external only through the error text chosen by the declaration's
// type.
void GurobiCodeGenerator::_decl_parameter_external_explicit(const Value& decl) {
  const Value& name = _req(decl, "name");
  if (!data_dict.contains(name)) _missing_parameter_data(decl);
  _add_declared_data_line(_script_name(text_of(name)) + " = " + _literal(data_dict[name]));
}

void GurobiCodeGenerator::_decl_parameter_external_explicit_indexed(const Value& decl) {
  _decl_parameter_external_explicit(decl);
}

}  // namespace milp_emitter
