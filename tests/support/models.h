// The small models the tests and benchmarks share, each with its data and
// its known optimum.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::testing {

// What the window's solve tests and its solve benchmark type into the
// editors. Optimum: x = 2, y = 3, objective 7 (c2 holds x at 2; c1 leaves y
// the rest of n).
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

// Transportation over string sets, its data from a .dat text: two plants
// supply three markets at least cost. Optimum 170: p1 ships 15 to m3 and 15
// to m1 (the cheapest routes), p2 the other 5 to m1 and all 25 to m2.
inline constexpr const char* kTransportModel = R"({string} Plants = ...;
          {string} Markets = ...;
          float supply[Plants] = ...;
          float demand[Markets] = ...;
          float cost[Plants][Markets] = ...;
          dvar float+ ship[Plants][Markets];
          minimize sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];
          subject to {
            forall(p in Plants) sum(m in Markets) ship[p][m] <= supply[p];
            forall(m in Markets) sum(p in Plants) ship[p][m] >= demand[m];
          })";
inline constexpr const char* kTransportData = R"(Plants = {"p1", "p2"}; Markets = {"m1", "m2", "m3"};
          supply = [30, 40]; demand = [20, 25, 15];
          cost = [[2, 3, 1], [5, 4, 8]];)";
inline constexpr double kTransportObjective = 170;

// The transportation model with one more row in its constraints block.
inline std::string transport_model_with(std::string_view row) {
  std::string model = kTransportModel;
  model.insert(model.rfind('}'), std::string(row) + "\n          ");
  return model;
}

}  // namespace ostrel::testing
