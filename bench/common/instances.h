// The benchmark instances shared by the solve benchmarks: transportation
// (n plants x n markets, LP; the model is examples/transportation.mod) and
// uncapacitated facility location (MIP), with their OPL data text.
#pragma once

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::bench {

// Writes the shortest decimal text that reads back as the same double (std::to_chars with no
// format), so 100.0 prints as "100" and 5.8 as "5.8"; 64 characters hold any such form.
inline std::string num(double value) {
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// One shape for both kinds of instance: `second` stays empty for facility location, and `cost`
// holds `rows` vectors of `cols` entries.
struct Instance {
  std::string name;
  std::string kind;                       // "transport" or "facility"
  int rows = 0;                           // plants or facilities
  int cols = 0;                           // markets or customers
  std::vector<double> first;              // supply or fixed cost
  std::vector<double> second;             // demand (transport only)
  std::vector<std::vector<double>> cost;  // rows x cols
};

// Supplies are 50 + (i*37) % 50, so 50 to 99; each demand is 90% of total supply split evenly and
// rounded to cents. For n = 2: supplies 50 and 87, total 137, each demand 61.65.
inline Instance transport(int n) {
  Instance inst{"transport " + std::to_string(n) + "x" + std::to_string(n), "transport", n, n, {}, {}, {}};
  double total = 0;
  // emplace_back returns the new element, so the total accumulates while filling.
  for (int i = 0; i < n; ++i) total += inst.first.emplace_back(50 + (i * 37) % 50);
  for (int j = 0; j < n; ++j) inst.second.push_back(std::round(total * 0.9 / n * 100) / 100);
  for (int i = 0; i < n; ++i) {
    auto& row = inst.cost.emplace_back();
    // Costs run from 1.0 to 10.6; for i = 1, j = 1 the remainder is 48, giving 5.8.
    for (int j = 0; j < n; ++j) row.push_back(1 + ((i * 31 + j * 17) % 97) / 10.0);
  }
  return inst;
}

// Opening costs are 100 to 159 and serving costs are whole numbers 1 to 50.
inline Instance facility(int f, int c) {
  Instance inst{"facility " + std::to_string(f) + "x" + std::to_string(c) + " (MIP)", "facility", f, c, {}, {}, {}};
  for (int i = 0; i < f; ++i) inst.first.push_back(100 + (i * 37) % 60);
  for (int i = 0; i < f; ++i) {
    auto& row = inst.cost.emplace_back();
    for (int j = 0; j < c; ++j) row.push_back(1 + (i * 29 + j * 13) % 50);
  }
  return inst;
}

// Labels are 1-based: ('P', 0) gives "P1".
inline std::string label(char prefix, int k) { return std::string(1, prefix) + std::to_string(k + 1); }

// The set and array names depend on the kind, and only transport writes Demand.
inline std::string opl_data(const Instance& inst) {
  bool t = inst.kind == "transport";
  std::ostringstream d;
  auto set = [&](const char* name, char prefix, int count) {
    d << name << " = {";
    for (int k = 0; k < count; ++k) d << (k ? ", " : "") << '"' << label(prefix, k) << '"';
    d << "};\n";
  };
  auto array = [&](const char* name, const std::vector<double>& values) {
    d << name << " = [";
    for (size_t k = 0; k < values.size(); ++k) d << (k ? ", " : "") << num(values[k]);
    d << "];\n";
  };
  set(t ? "Plants" : "Fac", 'P', inst.rows);
  set(t ? "Markets" : "Cust", 'M', inst.cols);
  array(t ? "Supply" : "openCost", inst.first);
  if (t) array("Demand", inst.second);
  d << (t ? "Cost" : "serve") << " = [";
  for (int i = 0; i < inst.rows; ++i) {
    // Each matrix row after the first starts on a new indented line.
    d << (i ? ",\n  [" : "[");
    for (int j = 0; j < inst.cols; ++j) d << (j ? ", " : "") << num(inst.cost[i][j]);
    d << "]";
  }
  d << "];\n";
  return d.str();
}

}  // namespace ostrel::bench
