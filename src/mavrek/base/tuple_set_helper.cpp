#include "mavrek/base/tuple_set_helper.h"

#include <array>

namespace mavrek {

namespace {

constexpr std::array<std::string_view, 5> kSetDeclarationTypes = {"set_of_tuples", "set_of_tuples_external",
                                                                  "typed_set", "typed_set_external", "set_declaration"};

bool is_set_declaration(const Value& decl, std::string_view name) {
  if (!decl.is_map()) return false;
  Value type = decl.get("type");
  Value decl_name = decl.get("name");
  if (!type.is_str() || !decl_name.is_str() || decl_name.as_str() != name) return false;
  for (auto t : kSetDeclarationTypes) {
    if (type.as_str() == t) return true;
  }
  return false;
}

// A member as the generated code holds it: lists and tuples as tuples, at
// every depth.
Value as_member(const Value& v) {
  if (!v.is_sequence()) return v;
  std::vector<Value> items;
  items.reserve(v.items().size());
  for (const Value& item : v.items()) items.push_back(as_member(item));
  return Value::tuple(std::move(items));
}

// The members of a set's value: a map holding `elements` stands for that
// entry; lists, tuples and sets give their items, other maps their keys.
std::vector<Value> members_of(const Value& v) {
  if (v.is_none()) return {};
  if (v.is_map()) {
    if (const Value* elements = v.find("elements")) return members_of(*elements);
    return v.keys();
  }
  if (v.is_sequence() || v.is_set()) return v.items();
  throw TypeError("'" + std::string(v.type_name()) + "' object is not iterable");
}

}  // namespace

Value TupleSetHelper::get_tuple_set(std::string_view set_name, const Value& ast, const Value& data) {
  std::vector<Value> members;
  // Members written in the model take precedence over the data file.
  if (ast.is_map()) {
    Value decls = ast.get("declarations");
    if (decls.is_sequence()) {
      for (const Value& decl : decls.items()) {
        if (!is_set_declaration(decl, set_name)) continue;
        Value inline_value = decl.get("value");
        if (!inline_value.is_none() && !(inline_value.is_sequence() && inline_value.items().empty())) {
          members = members_of(inline_value);
        }
        break;
      }
    }
  }
  if (members.empty() && data.is_map()) {
    if (const Value* item = data.find(Value(set_name))) members = members_of(*item);
  }
  if (members.empty()) return Value();
  std::vector<Value> out;
  out.reserve(members.size());
  for (const Value& m : members) out.push_back(as_member(m));
  return Value::list(std::move(out));
}

}  // namespace mavrek
