// Generator core: the generator object, the script skeleton, the objective
// and constraint sections, expression dispatch with the leaf and operator
// expressions, constraint names, declaration lookups, loop headers, tuple
// field access, and the shared name, literal and operator helpers.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "milp_emitter/gurobi_code_generator.h"
#include "milp_emitter/json_data.h"
#include "milp_emitter/script_blocks.h"
#include "milp_emitter/node_text.h"

namespace milp_emitter {

using mavrek::Kind;

// ===========================================================================
// Node access
// ===========================================================================
namespace {
// Raises the TypeError that indexing this value with a string key would raise in Python, so a
// malformed node fails with the matching Python message. Lists, tuples and strings each get their
// own message; any other kind names its type.
[[noreturn]] void throw_not_subscriptable(const Value& node) {
  switch (node.kind()) {
    case Kind::List: throw mavrek::TypeError("list indices must be integers or slices, not str");
    case Kind::Tuple: throw mavrek::TypeError("tuple indices must be integers or slices, not str");
    case Kind::Str: throw mavrek::TypeError("string indices must be integers, not 'str'");
    default: throw mavrek::TypeError(std::string("'") + node.type_name() + "' object is not subscriptable");
  }
}

// Text used to compose a handler name and the message of an unknown type.
std::string type_text(const Value& type) { return type.is_str() ? type.as_str() : mavrek::py_str(type); }

// A non-string value, such as None or a number, compares false here instead of throwing, so
// callers can test optional "type" or "op" fields directly.
bool str_equals(const Value& v, std::string_view text) { return v.is_str() && v.as_str() == text; }
}  // namespace

// Required-field access. A node that is not a map raises the subscript TypeError, and a missing
// key raises KeyError with the key. The result is a reference into the node, so it stays valid
// only while that node is alive.
const Value& GurobiCodeGenerator::_req(const Value& node, const char* key) {
  if (!node.is_map()) throw_not_subscriptable(node);
  const Value* found = node.find(key);
  if (!found) throw mavrek::KeyError(Value(key));
  return *found;
}

// Optional-field access. It returns by value, so a default built at the call site, such as
// Value::list(), can still be used after the call returns.
Value GurobiCodeGenerator::_opt(const Value& node, const char* key, const Value& default_value) {
  return node.get(key, default_value);
}

// ===========================================================================
// Object and script skeleton
// ===========================================================================
GurobiCodeGenerator::GurobiCodeGenerator(Value ast_arg, const Value& data_arg) : ast(std::move(ast_arg)) {
  // A copy of the top level only: nested values stay shared with the caller.
  if (data_arg.is_none()) {
    // No data at all is treated as an empty map, so every later data lookup can use map operations
    // without a None check.
    data_dict = Value::map();
  } else if (data_arg.is_map()) {
    // Shallow copy: inline parameters added below go into the generator's own map and do not
    // appear in the caller's map.
    data_dict = data_arg.shallow_copy();
  } else {
    throw mavrek::TypeError(std::string("the data must be a map, not '") + data_arg.type_name() + "'");
  }

  // A model with no "declarations" entry is read as an empty list here. generate_code, by
  // contrast, requires the entry.
  const Value declarations = _opt(ast, "declarations", Value::list());
  // Every declaration must be a map; anything else raises the AttributeError that calling .get on
  // it would raise. Only inline parameters are copied into the data.
  for (const Value& decl : Items(declarations)) {
    if (!decl.is_map())
      throw mavrek::AttributeError(std::string("'") + decl.type_name() + "' object has no attribute 'get'");
    if (!is_type(decl, ast::kParameterInline)) continue;
    const Value& name = _req(decl, "name");
    // Data supplied by the caller takes precedence over the value written in the model. For
    // example, with data {n: 5} and an inline n = 3, n stays 5.
    if (!data_dict.contains(name)) data_dict.set_item(name, decl.get("value"));
  }

  // Every line is written through this callable. By default it forwards to the indenting writer of
  // this same object. Other code compares the number of stored lines before and after a write,
  // because a different writer might store none or several lines.
  _add_code_line = [this](const std::string& line) { _add_code_line_impl(line); };
  // Space is reserved for one variable entry per declaration.
  gurobi_var_map.reserve(declarations.size());
}

GurobiCodeGenerator::~GurobiCodeGenerator() = default;

// Prefixes four spaces per indent level; a level of zero or below adds none. For example, "x = 1"
// at level 2 is stored with eight leading spaces.
void GurobiCodeGenerator::_add_code_line_impl(const std::string& line) {
  std::string text;
  if (indent_level > 0) text.assign(static_cast<std::size_t>(indent_level) * 4, ' ');
  text += line;
  gurobi_code_lines.push_back(std::move(text));
}

namespace {

// The name of a `NAME = LITERAL` line whose literal reaches the JSON size
// limit, else empty.
std::string_view large_data_name(std::string_view line) {
  // The literal is everything after the first " = ", so its length is line.size() - eq - 3. For "A
  // = [1, 2]", eq is 1 and the literal is 6 characters long. If that is below kJsonDataMinSize, or
  // the line has no " = ", the result is empty.
  const std::size_t eq = line.find(" = ");
  if (eq == std::string_view::npos || line.size() - eq - 3 < kJsonDataMinSize) return {};
  return line.substr(0, eq);
}

// Whether a script line (or one of the statements it holds) starts with
// `name` as a whole word: an assignment, augmented assignment, item
// assignment or method call that could change the value bound to it.
bool touches_name(std::string_view line, std::string_view name) {
  // A letter, digit or underscore continues an identifier, so a following character of this kind
  // means the name is only a prefix of a longer word.
  auto is_ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::size_t start = 0;
  // A stored entry can hold several statements separated by "\n". Each statement is checked
  // separately after its leading spaces and tabs are removed.
  while (start < line.size()) {
    std::size_t end = line.find('\n', start);
    if (end == std::string_view::npos) end = line.size();
    std::string_view stmt = line.substr(start, end - start);
    while (!stmt.empty() && (stmt.front() == ' ' || stmt.front() == '\t')) stmt.remove_prefix(1);
    // Matches the name only as a whole leading word. "A = 1", "A[0] = 2", "A += 1" and
    // "A.append(3)" all count, while "AB = 1" and "print(A)" do not.
    if (stmt.substr(0, name.size()) == name && (stmt.size() == name.size() || !is_ident(stmt[name.size()])))
      return true;
    // Moves past the newline. For the last statement, end equals line.size(), which ends the loop.
    start = end + 1;
  }
  return false;
}

}  // namespace

// Short data lines go straight to the writer. Long ones may be rewritten as JSON text by
// json_data_line, and their position is recorded so that a later identical declaration can copy
// the value instead of repeating the literal.
void GurobiCodeGenerator::_add_data_line(std::string line) {
  const std::string name(large_data_name(line));
  if (name.empty()) {
    _add_code_line(line);
    return;
  }
  // A list literal is a list whether or not it goes as JSON text; a braced
  // literal is known to be a map only when JSON text carries it.
  const char form = line[name.size() + 3];
  // json_data_line returns the line unchanged when it does not rewrite it, so a difference between
  // the two texts means the JSON form was used.
  std::string written = json_data_line(line);
  const bool json = written != line;
  std::string_view copy;
  // A braced literal without JSON text gets no copy form and is therefore never reused.
  if (form == '[') copy = "list";
  else if (form == '{' && json) copy = "dict";
  // The index is taken before writing, so that it points at the entry this write creates.
  const std::size_t index = gurobi_code_lines.size();
  _add_code_line(written);
  // If the form is unknown, or the writer did not add exactly one entry, any old record for the
  // name is dropped. This keeps a later declaration from reusing an index that does not hold this
  // literal.
  if (copy.empty() || gurobi_code_lines.size() != index + 1) {
    _large_data_lines.erase(name);
    return;
  }
  // A second data line with the same name replaces the record, so only the latest occurrence can
  // be reused.
  _large_data_lines[name] = LargeDataLine{index, copy};
}

// Writes a declared data line. When the same large literal is already in the script and nothing
// has touched its name since, it writes "NAME = list(NAME)" or "NAME = dict(NAME)" instead of the
// full literal. This gives a fresh copy at the cost of one short line.
void GurobiCodeGenerator::_add_declared_data_line(std::string line) {
  const std::string_view name = large_data_name(line);
  if (name.empty()) {
    _add_code_line(line);
    return;
  }
  std::string written = json_data_line(line);
  const auto it = _large_data_lines.find(name);
  bool same = false;
  // The recorded index must still lie within the stored lines before the entry at that index is
  // read.
  if (it != _large_data_lines.end() && it->second.index < gurobi_code_lines.size()) {
    // The line as _add_code_line stores it, compared in full; and no later
    // line may have rebound or changed the name in between.
    const std::string& earlier = gurobi_code_lines[it->second.index];
    // The indent is computed the way the line writer applies it, with a negative level counted as
    // zero.
    const std::size_t indent = static_cast<std::size_t>(std::max(indent_level, 0)) * 4;
    // The earlier entry must be exactly the current indent followed by the same text. For example,
    // a literal first written at level 0 and now declared inside a loop at level 1 differs in
    // length, so the full literal is written again.
    same = earlier.size() == indent + written.size() && earlier.find_first_not_of(' ') >= indent &&
           std::string_view(earlier).substr(indent) == written;
    // Any later statement that starts with the name, such as an assignment, item assignment or
    // method call, may have changed the bound value, so reuse is refused.
    for (std::size_t i = it->second.index + 1; same && i < gurobi_code_lines.size(); ++i)
      same = !touches_name(gurobi_code_lines[i], name);
  }
  if (!same) {
    _add_code_line(written);
    return;
  }
  // For a list named A this writes "A = list(A)".
  const std::string script(name);
  _add_code_line(script + " = " + std::string(it->second.copy) + "(" + script + ")");
}

// Writes a multi-line block one line at a time, so each line gets the current indent plus its own.
void GurobiCodeGenerator::_add_code_block(std::string_view block) {
  // Each line's leading four-space groups become indent levels over the
  // current one, so the line still passes through the line writer.
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    int depth = 0;
    // Only whole groups of four spaces count. Tabs, or one to three spaces, remain in the text as
    // written.
    while (line.substr(0, 4) == "    ") {
      line.remove_prefix(4);
      ++depth;
    }
    // The block's depth is added only for this one line and then removed, so the indent level is
    // unchanged after the block.
    indent_level += depth;
    _add_code_line(std::string(line));
    indent_level -= depth;
    // Continues after the newline; a trailing newline ends the loop without writing an empty line.
    start = end + 1;
  }
}

// Builds the whole script in a fixed order: opening block, data declarations, model block, model
// declarations, objective, constraints, optional big-M warnings, closing block. Declarations come
// first because the expression handlers look names up in gurobi_var_map and data_dict.
std::string GurobiCodeGenerator::generate_code() {
  // Script text that opens the output.
  _add_code_block(script_blocks::kOpening);

  // Data values are written before the model block.
  _generate_data_declarations(data_dict);

  // Script text written between the data declarations and the model declarations.
  _add_code_block(script_blocks::kModel);

  // Comparisons compared with truth values become plain comparisons once,
  // so that every place taking a comparison as a value sees one form.
  if (ast.is_map()) {
    // The AST is replaced only when folding produced a different object, so an unchanged tree
    // keeps its identity.
    const Value folded = _fold_truth_comparisons(ast);
    if (!folded.is(ast)) ast = folded;
  }

  // Here "declarations" is required: a model without it raises KeyError, even though the
  // constructor treated a missing entry as empty.
  _generate_declarations(_req(ast, "declarations"));
  // The bounds the constraints give are known before the objective is
  // written, so a comparison there gets the same big-M as in a constraint.
  // The pass writes no line.
  {
    // The checkpoint is taken before the bounds pass and _rollback(cp) is called after it, so only
    // what _checkpoint and _rollback leave out carries over from the pass.
    const GeneratorCheckpoint cp = _checkpoint();
    // Constraints are optional for this pass but required two steps later.
    _collect_variable_bounds(_opt(ast, "constraints", Value::list()));
    _rollback(cp);
  }
  // The objective is written before the constraints, so that in the bounds pass comparisons in the
  // objective see the bounds the constraints set.
  _generate_objective(_req(ast, "objective"));
  _generate_constraints(_req(ast, "constraints"));

  // Comparisons whose sides have no known bound took the fallback big-M: a
  // variable beyond it would make the model's answer wrong, so the user is
  // told which variables to bound.
  if (!_fallback_big_m_vars.empty()) {
    // sys is imported once, before the warning prints, because they write to sys.stderr.
    _add_code_line("import sys");
    for (const std::string& name : _fallback_big_m_vars)
      _add_code_line("print(" +
                     _string_literal("Model warning: no bound is known for '" + name +
                                     "' in a comparison used as a value; the big-M " + _literal(Value(kBigMFallback)) +
                                     " is assumed, so the answer holds only while |" + name +
                                     "| stays below it. Bound it in the constraints (e.g. " + name + " <= 100).") +
                     ", file=sys.stderr)");
    // The same variables as user data on the model (ignored by a solver
    // that does not read it): a runtime that does can tell an optimum that
    // sits at this M, which the model itself does not stop, from a true one.
    std::vector<std::string> script_names;
    // Only names that have a script name in gurobi_var_map go into the list. Every name in
    // _fallback_big_m_vars still gets its printed warning.
    for (const std::string& name : _fallback_big_m_vars) {
      if (const std::string* script = gurobi_var_map.find(name)) script_names.push_back(*script);
    }
    // Sets a model attribute holding the fallback M and the script names of the affected
    // variables.
    _add_code_line("model._fallback_big_m = (" + _literal(Value(kBigMFallback)) + ", [" + join(script_names, ", ") +
                   "])");
  }

  // Script text that closes the output.
  _add_code_block(script_blocks::kClosing);

  // One extra character per line is reserved for the newline, which over-reserves by one; the
  // joined text has no trailing newline.
  std::size_t total = 0;
  for (const auto& line : gurobi_code_lines) total += line.size() + 1;
  std::string text;
  text.reserve(total);
  for (std::size_t i = 0; i < gurobi_code_lines.size(); ++i) {
    if (i) text += '\n';
    text += gurobi_code_lines[i];
  }
  // rewrite_json_booleans is applied to the whole script text, not to each line.
  return rewrite_json_booleans(std::move(text));
}

// ===========================================================================
// Objective and constraints sections
// ===========================================================================
void GurobiCodeGenerator::_generate_objective(const Value& objective) {
  // A None objective is refused outright. Any type other than the maximize kind minimizes, so an
  // unknown type falls back to GRB.MINIMIZE.
  if (objective.is_none()) throw mavrek::TypeError("the model has no objective (minimize or maximize)");
  const Value& type = _req(objective, "type");
  const char* sense = str_equals(type, ast::kMaximize) ? "GRB.MAXIMIZE" : "GRB.MINIMIZE";
  // The objective is translated with no loop iterators in scope.
  const std::string expr = _traverse_expression(_req(objective, "expression"), IteratorMap{});
  _add_code_line("model.setObjective(" + expr + ", " + sense + ")");
  // A blank line separates the objective from the constraints.
  _add_code_line("");
}

void GurobiCodeGenerator::_generate_constraints(const Value& constraints) {
  // Each top-level constraint gets the name prefix "c" plus its position in the list, so the third
  // constraint is "c2".
  _add_code_line("# Constraints");
  const Items nodes(constraints);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Each top-level constraint starts with no loop iterators in scope.
    _generate_single_constraint(nodes[i], std::string("c").append(std::to_string(i)), IteratorMap{});
  }
  _add_code_line("");
}

void GurobiCodeGenerator::_generate_single_constraint(const Value& constraint_node,
                                                      const std::string& constr_name_prefix,
                                                      const IteratorMap& current_iterators) {
  // The outer label is saved and restored on both normal and exceptional exit, so a label only
  // affects this constraint and the constraints nested in it.
  const std::optional<std::string> saved = _active_label_name_expr;
  try {
    if (constraint_node.is_map()) {
      const Value* label = constraint_node.find(Value("label"));
      // An active non-empty label from an enclosing constraint takes precedence, so a nested
      // constraint's own label is ignored. For example, a labelled forall keeps its label for the
      // constraints it contains.
      if (label && (!_active_label_name_expr || _active_label_name_expr->empty())) {
        _active_label_name_expr = _literal(*label);
      }
    }
    // type_text also turns a non-string type into text, so the error message can name it.
    const std::string type = type_text(_req(constraint_node, "type"));
    // The generated table is tried first. Probe handlers are only reached for types the table
    // lacks, since add_probe_constraint_handler refuses those types anyway.
    if (const ConstraintHandler handler = find_constraint_handler(type)) {
      (this->*handler)(constraint_node, constr_name_prefix, current_iterators);
    } else if (const ProbeConstraintHandler* probe = find_probe_constraint_handler(type)) {
      (*probe)(*this, constraint_node, constr_name_prefix, current_iterators);
    } else {
      // Reached when neither the table nor a probe knows the type; the label is still restored by
      // the catch below.
      throw mavrek::NotImplementedError("Constraint type '" + type +
                                        "' is not supported by the Gurobi code generator.");
    }
  } catch (...) {
    _active_label_name_expr = saved;
    throw;
  }
  _active_label_name_expr = saved;
}

// ===========================================================================
// Expression dispatch and leaves
// ===========================================================================
std::string GurobiCodeGenerator::_traverse_expression(const Value& expr_node, const IteratorMap& current_iterators,
                                                      bool symbolic) {
  // A non-string type finds no handler and is reported using its Python text.
  const Value& type = _req(expr_node, "type");
  const ExprHandler handler = type.is_str() ? find_expr_handler(type.as_str()) : nullptr;
  if (!handler) {
    throw mavrek::NotImplementedError("Expression type '" + type_text(type) +
                                      "' is not supported by the Gurobi code generator.");
  }
  // Each handler receives the same iterator map and symbolic flag and returns the text of a Python
  // expression.
  return (this->*handler)(expr_node, current_iterators, symbolic);
}

// A string value is passed through verbatim as number text; any other value is written as a Python
// literal.
std::string GurobiCodeGenerator::_expr_number(const Value& expr_node, const IteratorMap&, bool) {
  return _number_text(_req(expr_node, "value"));
}

namespace {
// The four parameter kinds whose values must come from the data rather than from the model.
const std::string_view kExternalParameterKinds[] = {ast::kParameterExternal, ast::kParameterExternalIndexed,
                                                    ast::kParameterExternalExplicit,
                                                    ast::kParameterExternalExplicitIndexed};
// A non-string type is never an external kind.
bool is_external_parameter_kind(const Value& type) {
  if (!type.is_str()) return false;
  for (std::string_view kind : kExternalParameterKinds)
    if (type.as_str() == kind) return true;
  return false;
}
}  // namespace

// Names are resolved in a fixed order: loop iterators, decision variables, symbolic pass-through,
// data, inline parameters, and then errors for external parameters without data and for undeclared
// names.
std::string GurobiCodeGenerator::_expr_name(const Value& expr_node, const IteratorMap& current_iterators,
                                            bool symbolic) {
  const Value& name_value = _req(expr_node, "value");
  // For a non-string name, the converted text is held in name_text so that the reference bound
  // next stays valid.
  const std::string name_text = name_value.is_str() ? std::string() : type_text(name_value);
  const std::string& name = name_value.is_str() ? name_value.as_str() : name_text;
  // A loop iterator shadows a variable or data entry of the same name.
  if (const std::string* it = current_iterators.find(name)) return *it;
  if (const std::string* var = gurobi_var_map.find(name)) return *var;
  // In symbolic mode any remaining name passes through as its script name without being checked
  // against declarations or data.
  if (symbolic) return _script_name(name);
  // The data lookup uses the original name value rather than its text.
  if (data_dict.contains(name_value)) return _script_name(name);

  // Covers an inline parameter whose name is not in the data as given.
  const Value declarations = _opt(ast, "declarations", Value::list());
  const Items decls(declarations);
  for (const Value& decl : decls) {
    if (str_equals(_opt(decl, "type"), ast::kParameterInline) && _req(decl, "name") == name_value)
      return _script_name(name);
  }
  // An external parameter missing from the data gets its own error, which points at the data file
  // instead of calling the name undeclared.
  for (const Value& decl : decls) {
    if (is_external_parameter_kind(_opt(decl, "type")) && _req(decl, "name") == name_value) {
      throw mavrek::ValueError("Parameter '" + name +
                               "' is declared as external in the model but no value was provided in the data file.");
    }
  }
  throw mavrek::ValueError("Undeclared variable or unhandled context: " + name);
}

// Any truthy value is written as 1 and any other value as 0, so booleans can be used in
// arithmetic.
std::string GurobiCodeGenerator::_expr_boolean_literal(const Value& expr_node, const IteratorMap&, bool) {
  return _req(expr_node, "value").truthy() ? "1" : "0";
}

// A missing "value" field is written as the default that _opt returns.
std::string GurobiCodeGenerator::_expr_string_literal(const Value& expr_node, const IteratorMap&, bool) {
  return _literal(_opt(expr_node, "value"));
}

// The inner expression is always traversed non-symbolically, whatever the caller's mode.
std::string GurobiCodeGenerator::_expr_parenthesized_expression(const Value& expr_node,
                                                                const IteratorMap& current_iterators, bool) {
  std::string text = _traverse_expression(_req(expr_node, "expression"), current_iterators);
  return std::string("(").append(text).append(")");
}

// ===========================================================================
// Operators and functions
// ===========================================================================
namespace {
// Longest chain of + and - written in the nested "((a + b) - c)" form; a
// longer chain (a 10,000-term objective written out) would nest too deeply
// for Python to compile and would cost quadratic time to build.
constexpr std::size_t kNestedChainLimit = 50;
// Terms per parenthesised group when a long chain is written in groups.
constexpr std::size_t kChainGroupSize = 50;

// True only for a binop node whose op is "+" or "-"; a binop with no op field counts as false.
bool is_additive_binop(const Value& node) {
  if (!is_type(node, ast::kBinop)) return false;
  const Value* op = node.find("op");
  return op && (str_equals(*op, "+") || str_equals(*op, "-"));
}

// Joins signed terms into groups of kChainGroupSize, then groups of groups,
// so that the nesting depth grows with the logarithm of the length.
std::string group_terms(std::vector<std::pair<bool, std::string>> terms) {
  // Each round joins the terms in groups of up to kChainGroupSize. For example, 120 terms become
  // groups of 50, 50 and 20, and then one group of those three. Grouped terms are never negative,
  // so the minus sign only appears inside the first round.
  while (terms.size() > 1) {
    std::vector<std::pair<bool, std::string>> groups;
    for (std::size_t start = 0; start < terms.size(); start += kChainGroupSize) {
      const std::size_t end = std::min(terms.size(), start + kChainGroupSize);
      std::string text = "(";
      for (std::size_t k = start; k < end; ++k) {
        const auto& [negative, term] = terms[k];
        // A negative first term cannot take a leading " - ", so it is written as "-(term)".
        if (k == start) text += negative ? "-(" + term + ")" : term;
        else text += (negative ? " - " : " + ") + term;
      }
      text += ")";
      groups.emplace_back(false, std::move(text));
    }
    terms = std::move(groups);
  }
  // Expects at least one term. The only caller passes more than kNestedChainLimit terms.
  return terms.front().second;
}
}  // namespace

// Translates a binary operator. Long additive chains are flattened without recursion; "div",
// "mod", "//" and "%" use their truncating script forms; every other operator becomes "(left op
// right)".
std::string GurobiCodeGenerator::_expr_binop(const Value& expr_node, const IteratorMap& current_iterators,
                                             bool symbolic) {
  const std::string op = type_text(_req(expr_node, "op"));
  // Only for these four operators do comparison operands become 0/1 reified values.
  const bool arithmetic = op == "+" || op == "-" || op == "*" || op == "/";

  // The chain path is taken only when the left child is itself additive, so a lone "a + b" goes
  // through the general path below.
  if ((op == "+" || op == "-") && is_additive_binop(_req(expr_node, "left"))) {
    // A left-leaning chain a + b - c + ...: walk its spine without recursion.
    // One pass down the spine collects each link's operator and right operand.
    struct Link {
      bool minus;
      const Value* right;
    };
    std::vector<Link> links;
    const Value* node = &expr_node;
    while (true) {
      // Links are collected from the top node downwards, so the last link holds the innermost
      // right operand.
      links.push_back({str_equals(_req(*node, "op"), "-"), &_req(*node, "right")});
      const Value& left = _req(*node, "left");
      if (!is_additive_binop(left)) break;
      node = &left;
    }
    {
      // In an additive chain, comparisons used as terms are reified unless the mode is symbolic.
      auto operand = [&](const Value& n) {
        if (!symbolic && _is_comparison_node(n)) return _reify_scoped_comparison(n, current_iterators);
        return _traverse_expression(n, current_iterators, symbolic);
      };
      // Operands in source order: the innermost left operand first.
      std::vector<std::pair<bool, std::string>> terms;
      terms.reserve(links.size() + 1);
      // Terms are rebuilt in source order. For "a + b - c", the links are [(-, c), (+, b)] and
      // node is "a + b", so the terms are [a, +b, -c].
      terms.emplace_back(false, operand(_req(*node, "left")));
      for (auto it = links.rbegin(); it != links.rend(); ++it) terms.emplace_back(it->minus, operand(*it->right));
      // Up to kNestedChainLimit links keep the fully nested form, for example "((a + b) - c)".
      if (links.size() <= kNestedChainLimit) {
        std::string text = terms[0].second;
        for (std::size_t k = 1; k < terms.size(); ++k)
          text = "(" + text + (terms[k].first ? " - " : " + ") + terms[k].second + ")";
        return text;
      }
      // Longer chains are grouped so that the nesting depth grows logarithmically.
      return group_terms(std::move(terms));
    }
  }
  std::string left, right;
  // In symbolic mode, or for a non-arithmetic operator, comparison operands are traversed as they
  // are instead of being reified.
  if (symbolic || !arithmetic) {
    left = _traverse_expression(_req(expr_node, "left"), current_iterators, symbolic);
    right = _traverse_expression(_req(expr_node, "right"), current_iterators, symbolic);
  } else {
    const Value& left_node = _req(expr_node, "left");
    const Value& right_node = _req(expr_node, "right");
    // For arithmetic outside symbolic mode, a comparison operand becomes a 0/1 value.
    auto operand = [&](const Value& node) {
      if (_is_comparison_node(node)) return _reify_scoped_comparison(node, current_iterators);
      return _traverse_expression(node, current_iterators, symbolic);
    };
    left = operand(left_node);
    right = operand(right_node);
  }
  // These four operators are always in the operator table, so the lookup here cannot return null.
  // They are written as one-shot lambdas that evaluate each operand once.
  if (op == "div" || op == "mod" || op == "//" || op == "%") return _find_operator(op)->script(left, right);
  // Every other operator is written in parentheses with single spaces around it; the size is
  // reserved up front for the two parentheses and two spaces.
  std::string text;
  text.reserve(left.size() + right.size() + op.size() + 4);
  text += '(';
  text += left;
  text += ' ';
  text += op;
  text += ' ';
  text += right;
  text += ')';
  return text;
}

// The operand is parenthesised, so "-(a + b)" negates the whole sum.
std::string GurobiCodeGenerator::_expr_uminus(const Value& expr_node, const IteratorMap& current_iterators, bool) {
  return "-(" + _traverse_expression(_req(expr_node, "value"), current_iterators) + ")";
}

std::string GurobiCodeGenerator::_expr_not(const Value& expr_node, const IteratorMap& current_iterators,
                                           bool symbolic) {
  // When the operand depends on decision variables, negation becomes 1 minus the operand's 0/1
  // value, which is a linear expression.
  if (!symbolic && _expr_depends_on_decision_var(expr_node))
    return "(1 - " + _truth_value_binary(_req(expr_node, "value"), current_iterators) + ")";
  // The outer pair keeps `not` from swallowing a following operator when the
  // text is used as an operand. A run of `!` is written by its parity, so a
  // long one never nests deeper than Python's parser allows.
  const NegationRun run = negation_run(_req(expr_node, "value"));
  const std::string operand = _traverse_expression(*run.operand, current_iterators);
  // By parity, "!!!x" is odd and gives "(not (x))", while "!!x" gives "(not (not (x)))".
  return run.odd ? "(not (" + operand + "))" : "(not (not (" + operand + ")))";
}

std::string GurobiCodeGenerator::_expr_and(const Value& expr_node, const IteratorMap& current_iterators,
                                           bool symbolic) {
  // Over decision variables, a conjunction becomes a new binary variable tied to both operands by
  // constraints.
  if (!symbolic && _expr_depends_on_decision_var(expr_node))
    return _logic_value_binary(expr_node, current_iterators, true);
  const std::string left = _traverse_expression(_req(expr_node, "left"), current_iterators);
  const std::string right = _traverse_expression(_req(expr_node, "right"), current_iterators);
  return "((" + left + ") and (" + right + "))";
}

// Same split as conjunction: linearised over variables, otherwise Python's "or".
std::string GurobiCodeGenerator::_expr_or(const Value& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  if (!symbolic && _expr_depends_on_decision_var(expr_node))
    return _logic_value_binary(expr_node, current_iterators, false);
  const std::string left = _traverse_expression(_req(expr_node, "left"), current_iterators);
  const std::string right = _traverse_expression(_req(expr_node, "right"), current_iterators);
  return "((" + left + ") or (" + right + "))";
}

// A 0/1 value for a condition used as a value: data decide it when the
// script runs; a comparison on variables is reified; a boolean variable is
// itself; a nested !, && or || is linearised in turn.
std::string GurobiCodeGenerator::_truth_value_binary(const Value& operand, const IteratorMap& current_iterators) {
  // Surrounding parentheses are removed first, so "(x > 3)" is treated as a comparison.
  const Value u = _unwrap_paren(operand);
  // A condition on data alone is decided when the script runs and written as a conditional 1 or 0.
  if (!_expr_depends_on_decision_var(u)) return "(1 if (" + _emit_index_condition(u, current_iterators) + ") else 0)";
  // A comparison on variables is reified into a 0/1 expression.
  if (_is_comparison_node(u)) return _reify_scoped_comparison(u, current_iterators);
  // A nested !, && or || goes back through its handler, which linearises it.
  if (is_type(u, ast::kNot) || is_type(u, ast::kAnd) || is_type(u, ast::kOr))
    return _traverse_expression(u, current_iterators);
  // A name is accepted only if its declaration has var_type "boolean"; any other variable falls
  // through to the error below.
  if (is_type(u, ast::kName) || is_type(u, ast::kIndexedName)) {
    const Value decl = _find_declaration_by_name(is_type(u, ast::kName) ? u.get("value") : u.get("name"));
    if (decl.is_map() && str_equals(decl.get("var_type"), "boolean")) return _traverse_expression(u, current_iterators);
  }
  throw mavrek::ValueError(
      "'!', '&&' and '||' used as a value take comparisons, boolean variables or data; this operand is none of "
      "those (a '!=' comparison is not supported there either).");
}

// One binary equal to the conjunction (`is_and`) or disjunction of the two
// operands' 0/1 values.
std::string GurobiCodeGenerator::_logic_value_binary(const Value& expr_node, const IteratorMap& current_iterators,
                                                     bool is_and) {
  // Refused inside a sum. Each use adds one binary variable and three constraints at the current
  // place in the script, outside any per-term scope.
  if (!_active_scope_iterators(current_iterators).empty())
    throw mavrek::ValueError(std::string("'") + (is_and ? "&&" : "||") +
                             "' over decision variables inside a sum cannot be used as a value; tie it to a "
                             "boolean variable outside the sum.");
  const std::string a = _truth_value_binary(_req(expr_node, "left"), current_iterators);
  const std::string b = _truth_value_binary(_req(expr_node, "right"), current_iterators);
  // The counter starts at 1 on first use and is shared with other reified expressions, so the
  // suffix keeps the auxiliary names distinct.
  _comparison_expr_counter = _comparison_expr_counter.value_or(0) + 1;
  // _aux_name also ensures that the name cannot clash with a model name.
  const std::string z =
      _aux_name(std::string(is_and ? "_and_expr_" : "_or_expr_") + std::to_string(*_comparison_expr_counter));
  _add_code_line(z + " = model.addVar(vtype=GRB.BINARY)");
  // AND: z <= a, z <= b, z >= a + b - 1. With a = 1 and b = 0, z <= 0 forces z = 0; with a = b =
  // 1, z >= 1 forces z = 1.
  if (is_and) {
    _add_code_line("model.addConstr(" + z + " <= " + a + ")");
    _add_code_line("model.addConstr(" + z + " <= " + b + ")");
    _add_code_line("model.addConstr(" + z + " >= " + a + " + " + b + " - 1)");
  } else {
    // OR: z >= a, z >= b, z <= a + b. With a = b = 0, z <= 0; if either is 1, z >= 1.
    _add_code_line("model.addConstr(" + z + " >= " + a + ")");
    _add_code_line("model.addConstr(" + z + " >= " + b + ")");
    _add_code_line("model.addConstr(" + z + " <= " + a + " + " + b + ")");
  }
  return z;
}

namespace {
// Translates each argument with the same iterators and mode and joins them with ", ". An empty
// argument list gives empty text.
std::string join_translated(GurobiCodeGenerator& gen, const Value& args, const IteratorMap& its, bool symbolic) {
  std::string out;
  bool first = true;
  for (const Value& arg : Items(args)) {
    if (!first) out += ", ";
    first = false;
    out += gen._traverse_expression(arg, its, symbolic);
  }
  return out;
}
}  // namespace

namespace {
// Python's min/max compare their arguments, which model expressions cannot
// be; only data may stand there.
void refuse_variable_arguments(const GurobiCodeGenerator& gen, const Value& args, const char* fn, bool symbolic) {
  // In symbolic mode the text is not evaluated over model variables, so no check is made.
  if (symbolic) return;
  for (const Value& arg : Items(args))
    if (gen._expr_depends_on_decision_var(arg))
      throw mavrek::ValueError(std::string(fn) +
                               " of decision variables is not supported; use an auxiliary variable bounded by "
                               "each argument instead.");
}
}  // namespace

std::string GurobiCodeGenerator::_expr_minl(const Value& expr_node, const IteratorMap& current_iterators,
                                            bool symbolic) {
  // The argument list is read twice: once for the check and once for translation.
  refuse_variable_arguments(*this, _opt(expr_node, "args", Value::list()), "minl", symbolic);
  return "min(" + join_translated(*this, _opt(expr_node, "args", Value::list()), current_iterators, symbolic) + ")";
}

std::string GurobiCodeGenerator::_expr_maxl(const Value& expr_node, const IteratorMap& current_iterators,
                                            bool symbolic) {
  refuse_variable_arguments(*this, _opt(expr_node, "args", Value::list()), "maxl", symbolic);
  return "max(" + join_translated(*this, _opt(expr_node, "args", Value::list()), current_iterators, symbolic) + ")";
}

std::string GurobiCodeGenerator::_expr_funcall(const Value& expr_node, const IteratorMap& current_iterators,
                                               bool symbolic) {
  // Only sqrt with exactly one argument is translated, to math.sqrt. Any other name or argument
  // count raises NotImplementedError.
  const Value name = _opt(expr_node, "name");
  const Value args = _opt(expr_node, "args", Value::list());
  if (str_equals(name, "sqrt") && args.size() == 1) {
    return "math.sqrt(" + _traverse_expression(Items(args)[0], current_iterators, symbolic) + ")";
  }
  throw mavrek::NotImplementedError("Unsupported function call '" + mavrek::py_str(name) + "' in expression.");
}

namespace {
// True when the text's first "(" is closed by its last ")".
bool wrapped_in_one_pair(const std::string& text) {
  // Scans with a depth counter and skips quoted text, so parentheses inside string literals do not
  // count.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      // A backslash inside quotes skips the next character, so an escaped quote does not end the
      // literal.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')') {
      --depth;
      // The first pair closes before the end, as in "(a) + (b)", so the text is not wrapped in a
      // single pair.
      if (depth == 0 && i + 1 < text.size()) return false;
    }
  }
  // Unbalanced text, with more opening than closing parentheses, is also rejected.
  return depth == 0;
}
}  // namespace

std::string GurobiCodeGenerator::_expr_conditional(const Value& expr_node, const IteratorMap& current_iterators,
                                                   bool symbolic) {
  // In symbolic mode the condition is translated like any other expression; otherwise it must be
  // decidable from data.
  const Value& condition_node = _req(expr_node, "condition");
  std::string condition;
  if (symbolic) {
    condition = _traverse_expression(condition_node, current_iterators, symbolic);
  } else {
    // The condition is decided when the script runs, so it is written as
    // plain Python over data (a sum of data is a number, not a model
    // expression); a condition on decision variables has no such value.
    if (_expr_depends_on_decision_var(condition_node))
      throw mavrek::ValueError(
          "A conditional expression (cond ? a : b) whose condition depends on decision variables is not "
          "supported; write it as an implication or with a boolean variable.");
    // The condition is written as plain Python over data, to be evaluated when the script runs.
    condition = _emit_index_condition(condition_node, current_iterators);
  }
  const std::string then_text = _traverse_expression(_req(expr_node, "then"), current_iterators, symbolic);
  const std::string else_text = _traverse_expression(_req(expr_node, "else"), current_iterators, symbolic);
  // One enclosing pair is dropped, and only when it really encloses the whole
  // text ("(a) + (b)" keeps both of its pairs).
  if (wrapped_in_one_pair(condition)) condition = condition.substr(1, condition.size() - 2);
  // For example, "a if (x > 0) else b". Neither branch is parenthesised here.
  return then_text + " if (" + condition + ") else " + else_text;
}

// ===========================================================================
// Tuple field access
// ===========================================================================
std::string GurobiCodeGenerator::_expr_field_access(const Value& expr_node, const IteratorMap& current_iterators,
                                                    bool) {
  // The base is traversed non-symbolically, whatever the caller's mode.
  const Value& base = _req(expr_node, "base");
  const std::string base_text = _traverse_expression(base, current_iterators);
  const std::string field = type_text(_req(expr_node, "field"));
  // The field's key as a string literal: 'cost' for an identifier, and a
  // name with a quote or backslash cannot break out of it.
  const std::string field_key = _string_literal(field);

  Value tuple_type;
  if (base.is_map()) {
    // A sem_type is used only if it is a non-empty string registered in tuple_types.
    const Value sem_type = base.get("sem_type");
    if (sem_type.truthy() && sem_type.is_str() && tuple_types.is_map() && tuple_types.contains(sem_type)) {
      tuple_type = sem_type;
    } else if (is_type(base, ast::kName)) {
      const Value v = base.get("value");
      if (v.is_str() && current_iterators.contains(v.as_str())) {
        const Value declarations = _opt(ast, "declarations", Value::list());
        for (const Value& decl : Items(declarations)) {
          if (str_equals(_opt(decl, "type"), ast::kSetOfTuples) && _opt(decl, "name").truthy()) {
            tuple_type = decl.get("tuple_type");
            break;
          }
        }
      }
    }
  }

  // With a known tuple type, the field's position in its record list gives a fallback index. For
  // "cost" at position 1 this writes "(t['cost'] if isinstance(t, dict) else t[1])", so the same
  // text works whether the data gives dicts or sequences.
  if (tuple_type.truthy() && tuple_types.is_map() && tuple_types.contains(tuple_type)) {
    std::int64_t position = 0;
    for (const Value& record : Items(tuple_types[tuple_type])) {
      if (str_equals(_req(record, "name"), field)) {
        const std::string pos = std::to_string(position);
        return "(" + base_text + "[" + field_key + "] if isinstance(" + base_text + ", dict) else " + base_text + "[" +
               pos + "])";
      }
      ++position;
    }
  }
  // With no tuple type, or a field that is not in the type, the field is read by key only.
  return base_text + "[" + field_key + "]";
}

// ===========================================================================
// Constraint names and comparison text
// ===========================================================================
std::string GurobiCodeGenerator::_format_name_expr(const std::string& base_prefix, const std::string& suffix) const {
  // An active label takes precedence over the prefix. With label 'cap' and suffix "_1", the name
  // is "('cap' + '_1')"; without a label, it is the literal 'c0_1'.
  if (_active_label_name_expr && !_active_label_name_expr->empty()) {
    if (suffix.empty()) return *_active_label_name_expr;
    return "(" + *_active_label_name_expr + " + " + _string_literal(suffix) + ")";
  }
  return _string_literal(base_prefix + suffix);
}

// Builds the script text for a label: its name, plus the current values of its iterators in
// brackets when it has any.
std::string GurobiCodeGenerator::_compute_label_expr(const Value& label_template) {
  const Value* name_entry = label_template.is_map() ? label_template.find(Value("name")) : nullptr;
  // Called only for the exception it raises on a non-map value; the result is discarded.
  if (!label_template.is_map()) _opt(label_template, "name");  // AttributeError, as .get on a non-map
  // A label without a name defaults to 'ct'.
  const std::string name_literal = name_entry ? _literal(*name_entry) : _string_literal("ct");
  const Value iterators = label_template.get("iterators");
  // Without iterators, or with an empty list, the label is just its name.
  if (!iterators.truthy()) return name_literal;
  std::string list = "[";
  std::size_t index = 0;
  for (const Value& it : Items(iterators)) {
    // A non-string iterator raises the TypeError message that Python's str.join gives for that
    // item.
    if (!it.is_str()) {
      throw mavrek::TypeError("sequence item " + std::to_string(index) + ": expected str instance, " + it.type_name() +
                              " found");
    }
    if (index) list += ", ";
    list += _script_name(it.as_str());
    ++index;
  }
  list += "]";
  // For name 'cap' with iterators i and j, the script computes "cap[1,2]" when i = 1 and j = 2.
  return "(" + name_literal + " + '[' + ','.join(str(v) for v in " + list + ") + ']')";
}

// Strict comparisons become non-strict ones with a margin: 1 for whole-number sides and EPS
// otherwise. For example, an integer "x > 3" becomes "x >= (3) + 1". Every other operator is kept
// as written.
std::string GurobiCodeGenerator::_gurobi_comparison_expr(const std::string& left_expr, const std::string& op,
                                                         const std::string& right_expr, bool whole) const {
  const std::string margin = whole ? std::string("1") : mavrek::py_float_repr(EPS);
  if (op == ">") return left_expr + " >= (" + right_expr + ") + " + margin;
  if (op == "<") return left_expr + " <= (" + right_expr + ") - " + margin;
  return left_expr + " " + op + " " + right_expr;
}

// ===========================================================================
// Declaration lookups
// ===========================================================================
// Every reference to a variable or parameter looks its declaration up, so
// the lookups go through an index by name: a scan per reference makes
// written-out models (one declaration and one row per variable) quadratic.
const std::vector<std::size_t>* GurobiCodeGenerator::_declaration_positions(const Value& declarations,
                                                                            const Value& name) const {
  // Only a string name looked up in a list of declarations can use the index.
  if (!name.is_str() || !declarations.is_list()) return nullptr;
  const std::vector<Value>& items = declarations.items();
  // The index is rebuilt when a different list object is passed or when its length changes.
  if (!_decl_index.list.is(declarations) || _decl_index.size != items.size()) {
    _decl_index.list = declarations;
    _decl_index.size = items.size();
    _decl_index.positions.clear();
    _decl_index.usable = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A single non-map entry disables the index. The callers then fall back to a linear scan,
      // which raises the errors that the scan raises.
      if (!items[i].is_map()) {
        _decl_index.usable = false;
        _decl_index.positions.clear();
        break;
      }
      // Only text names can equal a text name; other names are left out.
      if (const Value* n = items[i].find("name"); n && n->is_str()) _decl_index.positions[n->as_str()].push_back(i);
    }
  }
  if (!_decl_index.usable) return nullptr;
  // Returning a pointer to an empty vector means "the index applies, no match", while nullptr
  // means "scan instead".
  static const std::vector<std::size_t> kNone;
  const auto found = _decl_index.positions.find(name.as_str());
  return found == _decl_index.positions.end() ? &kNone : &found->second;
}

// Returns the first declaration with the name, or None.
Value GurobiCodeGenerator::_find_declaration_by_name(const Value& name) const {
  const Value declarations = _opt(ast, "declarations", Value::list());
  if (const auto* positions = _declaration_positions(declarations, name))
    return positions->empty() ? Value() : declarations.items()[positions->front()];
  for (const Value& decl : Items(declarations)) {
    // The fallback scan compares names with ==, so non-string names can match here too.
    if (_opt(decl, "name") == name) return decl;
  }
  return Value();
}

// Returns the first declaration that has the name and one of the given types; an empty type list
// matches nothing.
Value GurobiCodeGenerator::_find_declaration_by_name(const Value& name,
                                                     const std::vector<std::string_view>& types) const {
  if (types.empty()) return Value();
  const Value declarations = _opt(ast, "declarations", Value::list());
  auto type_matches = [&types](const Value& decl) {
    const Value type = _opt(decl, "type");
    if (!type.is_str()) return false;
    for (const auto& t : types)
      if (type.as_str() == t) return true;
    return false;
  };
  // Walks the indexed positions in declaration order and checks the type of each.
  if (const auto* positions = _declaration_positions(declarations, name)) {
    for (const std::size_t i : *positions)
      if (type_matches(declarations.items()[i])) return declarations.items()[i];
    return Value();
  }
  for (const Value& decl : Items(declarations)) {
    if (!(_opt(decl, "name") == name)) continue;
    if (type_matches(decl)) return decl;
  }
  return Value();
}

// Returns the name only if it is declared as one of these set kinds; any other declaration kind
// gives nullopt.
std::optional<std::string> GurobiCodeGenerator::_emit_set_name_if_declared(const std::string& name) const {
  static const std::vector<std::string_view> kSetKinds = {ast::kSetOfTuples, ast::kSetOfTuplesExternal,
                                                          ast::kSetDeclaration, ast::kTypedSet, ast::kTypedSetExternal};
  if (_find_declaration_by_name(Value(name), kSetKinds).is_none()) return std::nullopt;
  return name;
}

// OPL ranges include their end, so the end bound gets "+ 1". Range 1..5 becomes "range(1, 5 + 1)".
std::string GurobiCodeGenerator::_emit_range_from_declaration(const std::string& name,
                                                              const IteratorMap& current_iterators, bool symbolic) {
  // Only inline range declarations are searched.
  const Value decl = _find_declaration_by_name(Value(name), {ast::kRangeDeclarationInline});
  if (decl.is_none()) throw mavrek::SemanticError("Range '" + name + "' not found in declarations.");
  const std::string start = _range_bound_text(_req(decl, "start"), name, current_iterators, symbolic);
  const std::string end = _range_bound_text(_req(decl, "end"), name, current_iterators, symbolic);
  return "range(" + start + ", " + end + " + 1)";
}

// Walks the expression tree and looks names up in the declarations. Node kinds not listed here,
// such as numbers, function calls and min/max lists, count as independent of decision variables.
bool GurobiCodeGenerator::_expr_depends_on_decision_var(const Value& node) const {
  if (!node.is_map()) return false;
  const Value type_value = node.get("type");
  if (!type_value.is_str()) return false;
  const std::string& type = type_value.as_str();
  // Only dvar and indexed dvar declarations count as decision variables; parameters and sets do
  // not.
  auto is_dvar_name = [&](const Value& name) {
    const Value decl = _find_declaration_by_name(name);
    return is_type(decl, ast::kDvar) || is_type(decl, ast::kDvarIndexed);
  };
  if (type == ast::kName) return is_dvar_name(node.get("value"));
  if (type == ast::kIndexedName) return is_dvar_name(node.get("name"));
  if (type == ast::kFieldAccess) return _expr_depends_on_decision_var(node.get("base"));
  if (type == ast::kParenthesizedExpression) return _expr_depends_on_decision_var(node.get("expression"));
  if (type == ast::kBinop || type == ast::kConstraint || type == ast::kAnd || type == ast::kOr)
    return _expr_depends_on_decision_var(node.get("left")) || _expr_depends_on_decision_var(node.get("right"));
  if (type == ast::kNot || type == ast::kUminus) return _expr_depends_on_decision_var(node.get("value"));
  if (type == ast::kConditional)
    return _expr_depends_on_decision_var(node.get("condition")) || _expr_depends_on_decision_var(node.get("then")) ||
           _expr_depends_on_decision_var(node.get("else"));
  // An aggregate depends on variables through its body or its index condition.
  if (type == ast::kSum || type == "min_agg" || type == "max_agg")
    return _expr_depends_on_decision_var(node.get("expression")) ||
           _expr_depends_on_decision_var(node.get("index_constraint"));
  // A tuple literal depends on variables if any of its elements does.
  if (type == ast::kTupleLiteral) {
    const Value elements = node.get("elements", Value::list());
    for (const Value& e : Items(elements))
      if (_expr_depends_on_decision_var(e)) return true;
    return false;
  }
  return false;
}

// The name is checked against the generator's data copy, which also includes inline parameters.
bool GurobiCodeGenerator::_is_data_array(const std::string& name) const { return data_dict.contains(Value(name)); }

// ===========================================================================
// Loops
// ===========================================================================
namespace {
// Bytes of 0x80 and above count as identifier characters, so multi-byte names stay whole.
bool is_ident_start(unsigned char c) { return c == '_' || std::isalpha(c) || c >= 0x80; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || std::isdigit(c); }

// The identifiers a script text refers to (outside string literals, not
// after a ".").
std::vector<std::string> referenced_identifiers(const std::string& text) {
  // A plain lexical scan: it skips quoted text and numbers, and it never parses the expression.
  std::vector<std::string> names;
  char quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (quote) {
      // Inside quotes a backslash skips two characters, so an escaped quote does not end the
      // string.
      if (c == '\\') i += 2;
      else {
        if (c == static_cast<unsigned char>(quote)) quote = 0;
        ++i;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = static_cast<char>(c);
      ++i;
      continue;
    }
    if (is_ident_start(c)) {
      std::size_t j = i;
      while (j < text.size() && is_ident_char(static_cast<unsigned char>(text[j]))) ++j;
      // Attribute names after "." are left out, so "data.keys()" yields only "data".
      const bool attribute = i > 0 && text[i - 1] == '.';
      if (!attribute) names.push_back(text.substr(i, j - i));
      i = j;
      continue;
    }
    // A number together with its trailing letters, as in "1e5", is skipped, so "e5" is not
    // reported as a name.
    if (std::isdigit(c)) {
      while (i < text.size() && is_ident_char(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    ++i;
  }
  return names;
}
}  // namespace

// Builds the header for a forall over several variables. Independent ranges share one
// itertools.product loop; if a later range mentions an earlier loop variable, the loops are nested
// instead.
LoopHeader GurobiCodeGenerator::_construct_loop_header(const std::vector<std::string>& loop_vars,
                                                       const std::vector<std::string>& loop_ranges) const {
  LoopHeader header;
  if (loop_vars.empty()) return header;
  // A single variable needs at least one range; none raises the IndexError Python would give.
  if (loop_vars.size() == 1) {
    if (loop_ranges.empty()) throw mavrek::IndexError("list index out of range");
    header.lines.emplace_back(0, "for " + loop_vars[0] + " in " + loop_ranges[0] + ":");
    header.depth = 1;
    return header;
  }
  // For example, "i in I, j in J[i]" is dependent because the range of j mentions i.
  bool dependent = false;
  for (std::size_t k = 1; k < loop_ranges.size() && !dependent; ++k) {
    for (const std::string& ident : referenced_identifiers(loop_ranges[k])) {
      for (std::size_t j = 0; j < k && j < loop_vars.size(); ++j)
        if (ident == loop_vars[j]) dependent = true;
    }
  }
  if (dependent) {
    // Nested loops need exactly one range per variable.
    if (loop_ranges.size() != loop_vars.size()) throw mavrek::ValueError("a loop needs one range per loop variable");
    // Each nested line is placed one level deeper than the previous one; the body goes at the full
    // depth.
    for (std::size_t k = 0; k < loop_vars.size(); ++k)
      header.lines.emplace_back(static_cast<int>(k), "for " + loop_vars[k] + " in " + loop_ranges[k] + ":");
    header.depth = static_cast<int>(loop_vars.size());
    return header;
  }
  // In the product form, extra ranges beyond the variables are still joined into the call.
  std::string vars, ranges;
  for (std::size_t k = 0; k < loop_vars.size(); ++k) vars += (k ? ", " : "") + loop_vars[k];
  for (std::size_t k = 0; k < loop_ranges.size(); ++k) ranges += (k ? ", " : "") + loop_ranges[k];
  // itertools is imported just before each product loop, so the header works without a global
  // import.
  header.lines.emplace_back(0, "import itertools  # needed for multi-index forall");
  header.lines.emplace_back(0, "for " + vars + " in itertools.product(" + ranges + "):");
  header.depth = 1;
  return header;
}

// Writes each header line at its relative depth and then leaves the indent at the body's depth.
// The returned depth is what the caller must later take off indent_level to close the loop.
int GurobiCodeGenerator::_open_loop(const LoopHeader& header) {
  for (const auto& [depth, line] : header.lines) {
    indent_level += depth;
    _add_code_line(line);
    indent_level -= depth;
  }
  indent_level += header.depth;
  return header.depth;
}

// ===========================================================================
// Names
// ===========================================================================
namespace {
// The Python keywords, which can never be used as script names.
const char* const kPythonKeywords[] = {"False",  "None",   "True",    "and",      "as",       "assert", "async",
                                       "await",  "break",  "class",   "continue", "def",      "del",    "elif",
                                       "else",   "except", "finally", "for",      "from",     "global", "if",
                                       "import", "in",     "is",      "lambda",   "nonlocal", "not",    "or",
                                       "pass",   "raise",  "return",  "try",      "while",    "with",   "yield"};
// Names the script itself defines or calls.
const char* const kScriptNames[] = {
    "gp",        "GRB",      "itertools", "math",      "model",          "results_container",
    "results",   "solution", "stats",     "_safe_get", "range",          "len",
    "sum",       "min",      "max",       "str",       "isinstance",     "abs",
    "enumerate", "zip",      "set",       "dict",      "list",           "tuple",
    "float",     "int",      "print",     "Exception", "AttributeError", "round",
    "bool",      "any",      "all",       "sorted"};
// Prefixes and suffixes of the names the generator derives (auxiliary
// variables, companions of sets and parameters).
const char* const kReservedPrefixes[] = {"_", "cmp_aux_", "neq_flag_", "implication_flag_"};
const char* const kReservedSuffixes[] = {"_index", "_data"};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

// Reserved means a keyword, a name the script defines or calls, a reserved prefix or a reserved
// suffix. Any name starting with "_" counts as reserved.
bool GurobiCodeGenerator::_is_reserved_script_name(std::string_view name) {
  // Built once, on first use.
  static const std::unordered_set<std::string_view> exact = [] {
    std::unordered_set<std::string_view> names;
    for (const char* k : kPythonKeywords) names.insert(k);
    for (const char* k : kScriptNames) names.insert(k);
    return names;
  }();
  if (exact.count(name)) return true;
  for (const char* p : kReservedPrefixes)
    if (name.starts_with(p)) return true;
  for (const char* s : kReservedSuffixes)
    if (ends_with(name, s)) return true;
  return false;
}

// Returns the name already recorded for the key. Otherwise it settles a unique candidate and
// records it under the key, so the same key always gets the same name.
std::string GurobiCodeGenerator::_claim_script_name(const std::string& key, std::string candidate) {
  if (auto it = _script_names.find(key); it != _script_names.end()) return it->second;
  // A derived or auxiliary name must not be spelled like a plain OPL name
  // (those are never recorded): it keeps a reserved prefix or suffix, or
  // gets a trailing "_".
  if (key[0] != 'o' && !candidate.empty() && candidate.back() != '_') {
    bool protected_name = false;
    for (const char* p : kReservedPrefixes)
      if (std::string_view(candidate).starts_with(p)) protected_name = true;
    for (const char* sfx : kReservedSuffixes)
      if (ends_with(candidate, sfx)) protected_name = true;
    if (!protected_name) candidate += '_';
  }
  // Filled on first use with the keywords and the script's own names, so no claimed name can take
  // them.
  if (_used_script_names.empty()) {
    for (const char* k : kPythonKeywords) _used_script_names.insert(k);
    for (const char* k : kScriptNames) _used_script_names.insert(k);
  }
  while (_used_script_names.count(candidate)) candidate += '_';
  _used_script_names.insert(candidate);
  _script_names.emplace(key, candidate);
  return candidate;
}

// A name that is neither reserved nor ends with "_" is its own script name:
// every name the generator changes or derives either ends with "_", starts
// with a reserved prefix or ends with a reserved suffix, so it cannot meet
// such a name, and nothing needs recording.
std::string GurobiCodeGenerator::_script_name(const std::string& opl_name) {
  // The fast path returns the name unchanged and records nothing.
  if (!opl_name.empty() && opl_name.back() != '_' && !_is_reserved_script_name(opl_name)) return opl_name;
  if (auto it = _script_names.find("o:" + opl_name); it != _script_names.end()) return it->second;
  std::string candidate = opl_name;
  // "model" becomes "model_" before claiming. A name that already ends in "_" keeps its spelling
  // unless that spelling is taken.
  if (_is_reserved_script_name(opl_name)) candidate += '_';
  return _claim_script_name("o:" + opl_name, std::move(candidate));
}

std::string GurobiCodeGenerator::_derived_name(const std::string& opl_name, const std::string& suffix,
                                               const std::string& prefix) {
  // The parts are separated by the unit separator character, so ("a", "b_c") and ("a_b", "c")
  // produce different keys.
  std::string key = "d:" + prefix + '\x1f' + opl_name + '\x1f' + suffix;
  if (auto it = _script_names.find(key); it != _script_names.end()) return it->second;
  // The derived name is built from the OPL name's own script name, so renamings carry over. For
  // example, "model" with suffix "_index" gives "model__index".
  return _claim_script_name(key, prefix + _script_name(opl_name) + suffix);
}

// Keys starting with "a:" keep auxiliary names apart from OPL and derived names that have the same
// spelling.
std::string GurobiCodeGenerator::_aux_name(const std::string& candidate) {
  return _claim_script_name("a:" + candidate, candidate);
}

// ===========================================================================
// Numbers and literals
// ===========================================================================
namespace {
// NaN and the infinities have no Python literal, so they are written as float(...) calls.
std::string float_text(double d) {
  if (std::isnan(d)) return "float('nan')";
  if (std::isinf(d)) return d > 0 ? "float('inf')" : "float('-inf')";
  return mavrek::py_float_repr(d);
}
// Writes a value as Python literal text and recurses into lists, tuples, maps and sets.
void append_literal(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::None: out += "None"; return;
    case Kind::Bool: out += v.as_bool() ? "True" : "False"; return;
    case Kind::Int: out += mavrek::py_int_repr(v.as_int()); return;
    case Kind::Float: out += float_text(v.as_float()); return;
    case Kind::Str: out += mavrek::py_str_repr(v.as_str()); return;
    case Kind::List:
    case Kind::Tuple: {
      const bool is_list = v.is_list();
      out += is_list ? '[' : '(';
      const auto& items = v.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_literal(out, items[i]);
      }
      // A one-element tuple needs a trailing comma, as in "(1,)", or Python would read it as a
      // parenthesised value.
      if (!is_list && items.size() == 1) out += ',';
      out += is_list ? ']' : ')';
      return;
    }
    case Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.entries()) {
        if (!first) out += ", ";
        first = false;
        append_literal(out, key);
        out += ": ";
        append_literal(out, value);
      }
      out += '}';
      return;
    }
    case Kind::Set: {
      const auto& items = v.items();
      // "{}" would be an empty dict in Python, so an empty set is written as "set()".
      if (items.empty()) {
        out += "set()";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_literal(out, items[i]);
      }
      out += '}';
      return;
    }
  }
}
}  // namespace

std::string GurobiCodeGenerator::_literal(const Value& value) {
  std::string out;
  append_literal(out, value);
  return out;
}

// Strings are taken as number text verbatim; other values are written as literals.
std::string GurobiCodeGenerator::_number_text(const Value& value) {
  if (value.is_str()) return value.as_str();
  return _literal(value);
}

// Written with the Python repr, so quotes and backslashes are escaped.
std::string GurobiCodeGenerator::_string_literal(std::string_view text) { return mavrek::py_str_repr(text); }

// ===========================================================================
// Operators
// ===========================================================================
namespace {
// Writes "(l op r)".
std::string infix(const std::string& l, const char* op, const std::string& r) {
  return "(" + l + " " + op + " " + r + ")";
}
// C-style integer division and remainder written so that the operands are
// evaluated once: the quotient truncates toward zero, the remainder takes the
// dividend's sign.
const char* const kTruncQuotient = "abs(_a) // abs(_b) * (1 if (_a < 0) == (_b < 0) else -1)";
// Truncating division in the script: -7 div 2 gives 7 // 2 = 3, and since the signs differ the
// result is -3, not Python's -4.
std::string c_div_text(const std::string& l, const std::string& r) {
  return std::string("(lambda _a, _b: ") + kTruncQuotient + ")(" + l + ", " + r + ")";
}
// The remainder is a - b * q with the truncated quotient q: -7 mod 2 gives -7 - 2 * (-3) = -1,
// with the dividend's sign.
std::string c_mod_text(const std::string& l, const std::string& r) {
  return std::string("(lambda _a, _b: _a - _b * (") + kTruncQuotient + "))(" + l + ", " + r + ")";
}

// Bools count as integers, as they do in Python.
bool is_integral_value(const Value& v) { return v.is_int() || v.is_bool(); }
// Only numbers and bools are accepted as operands of div and mod.
void require_number(const Value& v, std::string_view op) {
  if (!v.is_number() && !v.is_bool()) {
    throw mavrek::TypeError("unsupported operand type for " + std::string(op) + ": '" + v.type_name() + "'");
  }
}
// Folds div on constants with the same truncation the script uses: both operands integral gives
// integer division; otherwise the float quotient is truncated.
Value c_div(const Value& a, const Value& b) {
  require_number(a, "div");
  require_number(b, "div");
  if (is_integral_value(a) && is_integral_value(b)) {
    const std::int64_t x = a.as_int(), y = b.as_int();
    if (y == 0) throw mavrek::ZeroDivisionError("integer division or modulo by zero");
    // The minimum int64 divided by -1 has no int64 result, so it raises the overflow error
    // instead.
    if (x == std::numeric_limits<std::int64_t>::min() && y == -1) Value::throw_int_overflow();
    return Value(x / y);
  }
  const double y = b.as_float();
  if (y == 0.0) throw mavrek::ZeroDivisionError("float division by zero");
  return Value(std::trunc(a.as_float() / y));
}
Value c_mod(const Value& a, const Value& b) {
  require_number(a, "mod");
  require_number(b, "mod");
  if (is_integral_value(a) && is_integral_value(b)) {
    const std::int64_t x = a.as_int(), y = b.as_int();
    if (y == 0) throw mavrek::ZeroDivisionError("integer division or modulo by zero");
    // Any integer modulo -1 is 0; returning it directly also avoids computing the minimum int64 %
    // -1.
    if (y == -1) return Value(std::int64_t{0});
    return Value(x % y);
  }
  const double y = b.as_float();
  if (y == 0.0) throw mavrek::ZeroDivisionError("float modulo");
  // fmod keeps the dividend's sign, matching the truncated remainder of the integer case.
  return Value(std::fmod(a.as_float(), y));
}

// Each entry pairs an operator's script form with its constant evaluator; "//" and "%" share the
// truncating forms of div and mod.
const OperatorInfo kOperators[] = {
    {"+", [](const std::string& l, const std::string& r) { return infix(l, "+", r); }, &mavrek::py_add},
    {"-", [](const std::string& l, const std::string& r) { return infix(l, "-", r); }, &mavrek::py_sub},
    {"*", [](const std::string& l, const std::string& r) { return infix(l, "*", r); }, &mavrek::py_mul},
    {"/", [](const std::string& l, const std::string& r) { return infix(l, "/", r); }, &mavrek::py_truediv},
    {"div", &c_div_text, &c_div},
    {"mod", &c_mod_text, &c_mod},
    {"//", &c_div_text, &c_div},
    {"%", &c_mod_text, &c_mod},
};
}  // namespace

// Linear search over eight entries; an unknown operator returns nullptr.
const OperatorInfo* GurobiCodeGenerator::_find_operator(std::string_view op) {
  for (const OperatorInfo& info : kOperators)
    if (info.op == op) return &info;
  return nullptr;
}

// An unknown operator raises ValueError; evaluation errors from the operator itself propagate to
// the caller.
Value GurobiCodeGenerator::_apply_operator(std::string_view op, const Value& left, const Value& right) {
  const OperatorInfo* info = _find_operator(op);
  if (!info) throw mavrek::ValueError("Unsupported operator: " + std::string(op));
  return info->apply(left, right);
}

// Bools count as whole numbers. A float must be finite, integral and within about ±9.2e18, so the
// cast fits int64. Anything else raises SemanticError naming the range.
std::int64_t GurobiCodeGenerator::_whole_range_bound(const std::string& range_name, const Value& bound,
                                                     std::string_view what) {
  if (bound.is_int() || bound.is_bool()) return bound.as_int();
  if (bound.is_float()) {
    const double d = bound.as_float();
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
  }
  throw mavrek::SemanticError(std::string(what) + " '" + range_name +
                              "' has a bound that is not a whole number: " + mavrek::py_str(bound) + ".");
}

// Evaluates an expression at generation time from numbers, data and operators. nullopt means "not
// known now", and the caller then keeps the script text.
std::optional<Value> GurobiCodeGenerator::_try_constant_value(const Value& node,
                                                              const IteratorMap& current_iterators) const {
  if (!node.is_map()) return std::nullopt;
  const Value type_value = node.get("type");
  if (!type_value.is_str()) return std::nullopt;
  const std::string& type = type_value.as_str();
  auto numeric = [](const Value& v) -> std::optional<Value> {
    if (v.is_number() || v.is_bool()) return v;
    return std::nullopt;
  };
  if (type == ast::kNumber) return numeric(node.get("value"));
  if (type == ast::kParenthesizedExpression) return _try_constant_value(node.get("expression"), current_iterators);
  if (type == ast::kUminus) {
    auto v = _try_constant_value(node.get("value"), current_iterators);
    if (!v) return std::nullopt;
    return mavrek::py_neg(*v);
  }
  if (type == ast::kName) {
    const Value name = node.get("value");
    if (!name.is_str()) return std::nullopt;
    // Loop iterators and decision variables shadow data entries of the same name, so such a name
    // is never folded from data.
    if (current_iterators.contains(name.as_str()) || gurobi_var_map.count(name.as_str())) return std::nullopt;
    if (const Value* item = data_dict.find(name)) return numeric(*item);
    return std::nullopt;
  }
  if (type == ast::kBinop) {
    const Value op = node.get("op");
    // An op missing from the operator table, such as a comparison, is not folded.
    if (!op.is_str() || !_find_operator(op.as_str())) return std::nullopt;
    auto l = _try_constant_value(node.get("left"), current_iterators);
    if (!l) return std::nullopt;
    auto r = _try_constant_value(node.get("right"), current_iterators);
    if (!r) return std::nullopt;
    try {
      return _apply_operator(op.as_str(), *l, *r);
    } catch (const mavrek::ArithmeticError&) {
      return std::nullopt;  // left to the script, which fails the same way
    }
  }
  return std::nullopt;
}

// Returns the translated bound text, or a whole-number literal in place of a constant float bound.
std::string GurobiCodeGenerator::_range_bound_text(const Value& bound_node, const std::string& range_name,
                                                   const IteratorMap& current_iterators, bool symbolic,
                                                   std::string_view what) {
  const std::string text = _traverse_expression(bound_node, current_iterators, symbolic);
  // A bound known now must be a whole number; one computed as a real number
  // (6/2, or data given as 3.0) is written as the integer it equals.
  if (auto value = _try_constant_value(bound_node, current_iterators)) {
    const std::int64_t whole = _whole_range_bound(range_name, *value, what);
    // Only float constants are rewritten, so "6/2", which evaluates to 3.0, becomes "3". Integer
    // constants keep their translated text.
    if (value->is_float()) return mavrek::py_int_repr(whole);
  }
  return text;
}

}  // namespace milp_emitter
