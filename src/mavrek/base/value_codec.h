#pragma once
// The one encoding of values that cross a process boundary: the solve
// driver's results (Python, runtime/python/driver.py) and the solver child's
// message to the window. It is JSON, read as json.loads reads it (key order
// kept, ints told from floats, NaN and Infinity), with tags for what JSON
// has no form of:
//
//   (1, 'a')            {"__tuple__": [1, "a"]}
//   {1: 'a'}            {"__map__": [[1, "a"]]}       keys other than texts
//   {'__map__': 1}      {"__map__": [["__map__", 1]]}  a lone key that is a tag
//   {'a', 'b'}          {"__set__": ["a", "b"]}
//
// Everything else is plain JSON, so the bulk of a result (a map of names to
// numbers) is read without a tag in sight.
#include <string>
#include <string_view>

#include "mavrek/base/value.h"

namespace mavrek {

// The encoding of `value`. Texts must be UTF-8 (they are written as JSON
// escapes); a value that contains itself raises ValueError.
std::string encode_value(const Value& value);

// The value of an encoding. Text that is not JSON raises JSONDecodeError (an
// integer beyond 64 bits OverflowError); a tag whose content has the wrong
// shape raises ValueError.
Value decode_value(std::string_view text);

}  // namespace mavrek
