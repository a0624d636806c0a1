// How many values a loop or an index range written into the script may run
// over. A range whose bounds are known while generating and that holds more
// is refused at once, naming it, instead of a script that runs for hours or
// exhausts memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mavrek/base/value.h"

namespace milp_emitter {

inline constexpr std::int64_t kMaxLoopElements = 100'000'000;

// Throws SemanticError when `start` and `end` are both known whole numbers
// and start..end holds more than kMaxLoopElements values. `what` names the
// loop or range, e.g. "The forall over range 'R'".
void check_range_size(const std::optional<mavrek::Value>& start, const std::optional<mavrek::Value>& end,
                      const std::string& what);

}  // namespace milp_emitter
