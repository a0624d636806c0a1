// The small model the window's solve tests and its solve benchmark type into
// the editors, with its data. Its optimum: x = 2, y = 3, objective 7 (c2
// holds x at 2; c1 leaves y the rest of n).
#pragma once

namespace ostrel::testing {

inline constexpr const char* kSmallSolveModel =
    "int n = ...;\n"
    "dvar int x in 0..10;\n"
    "dvar int y in 0..10;\n"
    "maximize 2*x + y;\n"
    "subject to {\n"
    "  c1: x + y <= n;\n"
    "  c2: x <= 2;\n"
    "}\n";
inline constexpr const char* kSmallSolveData = "n = 5;\n";

}  // namespace ostrel::testing
