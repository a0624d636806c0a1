#pragma once
// The HiGHS runtime's Python source (highs_runtime.py), embedded by the build.
#include <string_view>

namespace mavrek::runtime {

// The module's text, byte for byte as in the repository.
std::string_view highs_runtime_source();

}  // namespace mavrek::runtime
