/*
 * Refuses, by throwing SemanticError, a start..end range whose two bounds are whole numbers known
 * while generating and whose inclusive element count exceeds kMaxLoopElements. A range with a
 * missing or fractional bound passes unchecked.
 */
#include "milp_emitter/loop_limits.h"

#include <cmath>
#include <cstdio>

#include "mavrek/base/errors.h"

namespace milp_emitter {
namespace {

// Only ints and finite floats with no fractional part convert: 3.0 gives 3, while 3.5, NaN or
// infinity give nullopt.
std::optional<long double> whole(const std::optional<mavrek::Value>& v) {
  if (!v) return std::nullopt;
  if (v->is_int()) return static_cast<long double>(v->as_int());
  if (v->is_float() && std::isfinite(v->as_float()) && v->as_float() == std::trunc(v->as_float()))
    return static_cast<long double>(v->as_float());
  return std::nullopt;
}

std::string count_text(long double count) {
  char text[64];
  // %.0Lf prints the count with no fraction and no exponent.
  std::snprintf(text, sizeof text, "%.0Lf", count);
  return text;
}

}  // namespace

void check_range_size(const std::optional<mavrek::Value>& start, const std::optional<mavrek::Value>& end,
                      const std::string& what) {
  const auto lo = whole(start);
  const auto hi = whole(end);
  if (!lo || !hi) return;
  // The count is inclusive and taken in long double, so int64 bounds cannot overflow the
  // subtraction. 1..100000000 gives 100000000 and passes, and 0..100000000 gives 100000001 and
  // throws. An end below start gives zero or less and passes.
  const long double count = *hi - *lo + 1;
  if (count <= static_cast<long double>(kMaxLoopElements)) return;
  throw mavrek::SemanticError(what + " (" + mavrek::py_repr(*start) + ".." + mavrek::py_repr(*end) + ") has " +
                              count_text(count) + " elements, more than the " + std::to_string(kMaxLoopElements) +
                              " a model may loop over. Hint: check the range's bounds.");
}

}  // namespace milp_emitter
