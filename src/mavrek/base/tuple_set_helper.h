// Lookup of a named set's members, for the code generator's data and
// declarations sections.
#pragma once

#include <string_view>

#include "mavrek/base/value.h"

namespace mavrek {

class MAVREK_BASE_API TupleSetHelper {
 public:
  // The members of the set named `set_name`, in the set's order, as a list;
  // every member given as a list or tuple becomes a tuple (at every depth), so
  // a set of tuples gives a list of tuples. None when the set has no members
  // or nothing is known of it.
  //
  // Where the members come from: a set declaration of that name in
  // ast["declarations"] whose inline `value` holds members takes precedence;
  // otherwise the entry `set_name` of `data`, where a map holding `elements`
  // stands for that entry's value (the wrapped form of a set of tuples), a
  // list, tuple or set gives its items and a map its keys. Data of another
  // kind (a number, a text) raises TypeError.
  static Value get_tuple_set(std::string_view set_name, const Value& ast, const Value& data);
};

}  // namespace mavrek
