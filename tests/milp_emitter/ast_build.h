// Small builders for model syntax trees in generator tests, so a test model
// reads close to the OPL it stands for:
//
//   // forall(i in 1..3) x[i] <= 2;
//   forall({it("i", rng(1, 3))}, con("<=", ix("x", {ref("i")}), num(2)))
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mavrek/base/errors.h"
#include "mavrek/base/value.h"
#include "milp_emitter/gurobi_code_generator.h"
#include "support/script_runner.h"

namespace milp_emitter::testing::ast {

using mavrek::Value;
using Entries = std::vector<Value::Entry>;

// Every builder below except it() and model() goes through here. The result is a map whose "type"
// entry comes first, followed by the extra entries in the order the caller gave them, so an OPL
// node kind is always readable under "type".
inline Value node(const char* type, Entries more = {}) {
  Entries e{{"type", type}};
  for (auto& kv : more) e.push_back(kv);
  return Value::map(std::move(e));
}

// ---- expressions ----
inline Value num(std::int64_t v) { return node("number", {{"value", v}}); }
// Builds the same "number" node type as num() but holds a double, for constants such as 0.5 that
// an integer cannot hold.
inline Value fnum(double v) { return node("number", {{"value", v}}); }
inline Value nm(const std::string& n) { return node("name", {{"value", n}}); }
// Unlike nm(), this stores its name under "name" rather than "value". Tests use it for iterator
// names inside dimensions, e.g. ix("x", {ref("i")}) for x[i].
inline Value ref(const std::string& n) { return node("name_reference_index", {{"name", n}}); }
// Each entry of dims becomes one subscript, in order, so ix("q", {ref("r"), ref("s")}) stands for
// q[r][s].
inline Value ix(const std::string& base, std::vector<Value> dims) {
  return node("indexed_name", {{"name", base}, {"dimensions", Value::list(std::move(dims))}});
}
inline Value bin(const std::string& op, Value l, Value r) {
  return node("binop", {{"op", op}, {"left", std::move(l)}, {"right", std::move(r)}});
}
inline Value paren(Value e) { return node("parenthesized_expression", {{"expression", std::move(e)}}); }
inline Value truth(bool b) { return node("boolean_literal", {{"value", b}}); }
inline Value str(const std::string& s) { return node("string_literal", {{"value", s}}); }

// ---- ranges and iterators ----
inline Value rng(Value start, Value end) {
  return node("range_specifier", {{"start", std::move(start)}, {"end", std::move(end)}});
}
inline Value rng(std::int64_t a, std::int64_t b) { return rng(num(a), num(b)); }
inline Value named_set(const std::string& n) { return node("named_set", {{"name", n}}); }
inline Value named_range(const std::string& n) { return node("named_range", {{"name", n}}); }
// Holds no "type" entry: an iterator is the plain pair of its name and its range, as sum() and
// forall() expect in their "iterators" list.
inline Value it(const std::string& name, Value range) {
  return Value::map({{"iterator", name}, {"range", std::move(range)}});
}
// The filter defaults to a none Value, and "index_constraint" is added only when a filter is
// given. Entries then run as iterators, filter, summand.
inline Value sum(std::vector<Value> iters, Value body, Value filter = Value()) {
  Entries e{{"iterators", Value::list(std::move(iters))}};
  if (!filter.is_none()) e.push_back({"index_constraint", std::move(filter)});
  e.push_back({"expression", std::move(body)});
  return node("sum", std::move(e));
}

// ---- constraints ----
inline Value con(const std::string& op, Value l, Value r) {
  return node("constraint", {{"op", op}, {"left", std::move(l)}, {"right", std::move(r)}});
}
// Adds a "label" item to the constraint node and returns that node.
inline Value labelled(Value c, const std::string& label) {
  c.set_item("label", label);
  return c;
}
// A list body is stored under "constraints" as a block, and any other body under "constraint". For
// example, the list of two bounds in CountOfEqualitiesBoundedFromAbove becomes one forall over
// both.
inline Value forall(std::vector<Value> iters, Value body, Value filter = Value()) {
  Entries e{{"iterators", Value::list(std::move(iters))}};
  if (!filter.is_none()) e.push_back({"index_constraint", std::move(filter)});
  if (body.is_list()) e.push_back({"constraints", std::move(body)});
  else e.push_back({"constraint", std::move(body)});
  return node("forall_constraint", std::move(e));
}

// ---- declarations ----
inline Value dvar(const std::string& n, const std::string& type) {
  return node("dvar", {{"name", n}, {"var_type", type}});
}
inline Value dvar_ix(const std::string& n, const std::string& type, std::vector<Value> dims) {
  return node("dvar_indexed", {{"name", n}, {"var_type", type}, {"dimensions", Value::list(std::move(dims))}});
}
// Takes plain integers and gives a "range_index" node for a declaration's dimension. By contrast,
// rng() gives a "range_specifier" for an iterator.
inline Value dim_range(std::int64_t a, std::int64_t b) {
  return node("range_index", {{"start", num(a)}, {"end", num(b)}});
}
inline Value dim_set(const std::string& s) { return node("named_set_dimension", {{"name", s}}); }
inline Value dim_named_range(const std::string& r) { return node("named_range_dimension", {{"name", r}}); }
inline Value typed_set(const std::string& n, std::vector<Value> values) {
  return node("typed_set", {{"name", n}, {"value", Value::list(std::move(values))}});
}
inline Value range_decl(const std::string& n, Value start, Value end) {
  return node("range_declaration_inline", {{"name", n}, {"start", std::move(start)}, {"end", std::move(end)}});
}
inline Value param(const std::string& n, Value value) {
  return node("parameter_inline", {{"name", n}, {"value", std::move(value)}});
}
inline Value param_ix(const std::string& n, std::vector<Value> dims, Value value) {
  return node("parameter_inline_indexed",
              {{"name", n}, {"dimensions", Value::list(std::move(dims))}, {"value", std::move(value)}});
}

inline Value minimize(Value e) { return node("minimize", {{"expression", std::move(e)}}); }
inline Value maximize(Value e) { return node("maximize", {{"expression", std::move(e)}}); }

// The root map holds no "type" entry, only the three sections the generator reads.
inline Value model(std::vector<Value> decls, Value objective, std::vector<Value> constraints) {
  return Value::map({{"declarations", Value::list(std::move(decls))},
                     {"objective", std::move(objective)},
                     {"constraints", Value::list(std::move(constraints))}});
}

// Generates the script of `root` and runs it on the HiGHS runtime.
struct Solved {
  std::string script;
  ostrel::testing::ScriptRun run;
  // Returns an empty string when the results hold no "status". objective() and var() have no such
  // default and read their keys directly.
  std::string status() const { return run.results().value("status", std::string()); }
  double objective() const { return run.results()["objective_value"].get<double>(); }
  double var(const std::string& var_name) const { return run.results()["solution"][var_name].get<double>(); }
};
// The generated script is kept beside the run so failing checks can print it. data defaults to an
// empty map for models that declare all their values inline.
inline Solved solve(const Value& root, const Value& data = Value::map()) {
  GurobiCodeGenerator gen(root, data);
  Solved s;
  s.script = gen.generate_code();
  s.run = ostrel::testing::run_gurobi_script(s.script);
  return s;
}

// Solves `root` and checks that it is OPTIMAL at `expected`; `what` names
// the case in failures.
inline void expect_optimum(const Value& root, double expected, const std::string& what) {
  Solved s;
  // A generator error raised as mavrek::Exception becomes a failure named by what, instead of
  // ending the whole test binary.
  try {
    s = solve(root);
  } catch (const mavrek::Exception& e) {
    ADD_FAILURE() << what << ": " << e.display();
    return;
  }
  // ASSERT returns early when the script failed, so objective() never reads the results of a run
  // that did not finish.
  ASSERT_EQ(s.run.exit_code, 0) << what << "\n" << s.run.stderr_text << "\n" << s.script;
  EXPECT_EQ(s.status(), "OPTIMAL") << what << "\n" << s.script;
  EXPECT_NEAR(s.objective(), expected, 1e-6) << what << "\n" << s.script;
}

}  // namespace milp_emitter::testing::ast
