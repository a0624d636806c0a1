// The set-member lookup on the shapes the generator's sections pass.
#include <gtest/gtest.h>

#include "mavrek/base/tuple_set_helper.h"

using namespace mavrek;

namespace {

Value ast_with(const char* declarations_json) {
  return Value::map({{"declarations", from_json_text(declarations_json)}});
}

TEST(TupleSetHelper, MembersFromTheDataInSetOrder) {
  Value ast = ast_with(R"([
      {"type": "tuple_type", "name": "Arc", "fields": [{"name": "i"}, {"name": "j"}]},
      {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
      {"type": "typed_set", "name": "Cities"},
      {"type": "set_declaration", "name": "Plain"}])");
  struct Case {
    const char* set;
    Value data_item;
    const char* expected;
  };
  const Case cases[] = {
      // A set of tuples as the .dat gives it, and in the wrapped form.
      {"Arcs", Value::list({Value::list({2, "b"}), Value::tuple({1, "a"})}), "[(2, 'b'), (1, 'a')]"},
      {"Arcs", Value::map({{"elements", Value::list({Value::tuple({1, 2})})}}), "[(1, 2)]"},
      // Nested lists become tuples at every depth.
      {"Arcs", Value::list({Value::list({1, Value::list({2, 3})})}), "[(1, (2, 3))]"},
      // Typed and plain sets give their members unchanged.
      {"Cities", Value::list({"Rome", "Oslo"}), "['Rome', 'Oslo']"},
      {"Plain", Value::tuple({3, 1, 2}), "[3, 1, 2]"},
      {"Plain", Value::set({5, 4}), "[5, 4]"},
      // A name that no declaration mentions is read from the data alike.
      {"Other", Value::list({1.5}), "[1.5]"},
      // No members: none.
      {"Arcs", Value::list(), "None"},
      {"Arcs", Value::map({{"elements", Value::list()}}), "None"},
      {"Cities", Value(), "None"},
  };
  for (const auto& c : cases) {
    Value data = Value::map({{c.set, c.data_item}});
    EXPECT_EQ(TupleSetHelper::get_tuple_set(c.set, ast, data).repr(), c.expected) << c.set << " " << c.data_item;
  }
}

TEST(TupleSetHelper, AbsentSetGivesNone) {
  Value ast = ast_with(R"([{"type": "set_of_tuples", "name": "Arcs"}])");
  EXPECT_TRUE(TupleSetHelper::get_tuple_set("Arcs", ast, Value::map()).is_none());
  EXPECT_TRUE(TupleSetHelper::get_tuple_set("Arcs", Value::map(), Value::map()).is_none());
}

TEST(TupleSetHelper, MembersWrittenInTheModelComeFirst) {
  Value ast = ast_with(R"([{"type": "typed_set", "name": "S", "value": ["x", "y"]},
                          {"type": "typed_set", "name": "E", "value": []}])");
  Value data = Value::map({{"S", Value::list({"from-data"})}, {"E", Value::list({"d"})}});
  EXPECT_EQ(TupleSetHelper::get_tuple_set("S", ast, data).repr(), "['x', 'y']");
  // An empty model value leaves the data in charge.
  EXPECT_EQ(TupleSetHelper::get_tuple_set("E", ast, data).repr(), "['d']");
}

TEST(TupleSetHelper, ResultIsANewListThatLeavesTheDataAlone) {
  Value members = Value::list({Value::list({1, 2})});
  Value data = Value::map({{"Arcs", members}});
  Value result = TupleSetHelper::get_tuple_set("Arcs", Value::map(), data);
  result.append(Value::tuple({9, 9}));
  EXPECT_EQ(data.repr(), "{'Arcs': [[1, 2]]}");
}

TEST(TupleSetHelper, ScalarDataIsATypeError) {
  Value data = Value::map({{"S", 3}});
  EXPECT_THROW(TupleSetHelper::get_tuple_set("S", Value::map(), data), TypeError);
}

}  // namespace
