// Times the data section of a model with one dense 2-D parameter over two
// ranges, given as nested lists (the usual .dat form) and as rows keyed by
// label, and prints the time for rows x 1,000 values at sizes ten times apart
// and their ratios.
//
// Goals: 1,000 x 1,000 under 1 s; ratio under 12 from 1,000 to 10,000 rows
// (linear growth).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "milp_emitter/gurobi_code_generator.h"

namespace {

using mavrek::Value;

Value num(std::int64_t v) { return Value::map({{"type", "number"}, {"value", v}}); }

Value model(std::int64_t rows, std::int64_t cols) {
  auto range = [](const char* name, std::int64_t n) {
    return Value::map({{"type", "range_declaration_inline"}, {"name", name}, {"start", num(1)}, {"end", num(n)}});
  };
  auto dim = [](const char* name, std::int64_t n) {
    return Value::map({{"type", "named_range_dimension"}, {"name", name}, {"start", num(1)}, {"end", num(n)}});
  };
  Value p = Value::map({{"type", "parameter_external_explicit_indexed"},
                        {"name", "P"},
                        {"dimensions", Value::list({dim("I", rows), dim("J", cols)})}});
  return Value::map({{"declarations", Value::list({range("I", rows), range("J", cols), p})}});
}

// The same values as rows keyed by label: {1: [...], 2: [...], ...}.
Value label_rows(const Value& nested) {
  Value rows = Value::map();
  std::int64_t i = 0;
  for (const Value& row : nested.items()) rows.set_item(Value(++i), row);
  return rows;
}

Value data(std::int64_t rows, std::int64_t cols) {
  std::vector<Value> outer;
  outer.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    std::vector<Value> row;
    row.reserve(static_cast<std::size_t>(cols));
    for (std::int64_t j = 0; j < cols; ++j) row.emplace_back(static_cast<double>((i * 31 + j * 17) % 1000) / 8.0);
    outer.push_back(Value::list(std::move(row)));
  }
  return Value::map({{"P", Value::list(std::move(outer))}});
}

// Writes a buffer larger than the caches, so that every timed run starts
// from cold caches and a small data set is not favoured by staying cached.
void evict_caches() {
  static std::vector<char> buffer(256u << 20);
  for (std::size_t i = 0; i < buffer.size(); i += 64) buffer[i] = static_cast<char>(buffer[i] + 1);
}

// Best of `reps` runs, in seconds; also returns the length of the text.
double time_section(std::int64_t rows, std::int64_t cols, int reps, std::size_t* chars, bool by_label = false) {
  const Value ast = model(rows, cols);
  Value d = data(rows, cols);
  if (by_label) d = Value::map({{"P", label_rows(d["P"])}});
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    milp_emitter::GurobiCodeGenerator gen(ast, d);
    evict_caches();
    const auto t0 = std::chrono::steady_clock::now();
    gen._generate_data_declarations(gen.data_dict);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    std::size_t n = 0;
    for (const auto& line : gen.gurobi_code_lines) n += line.size() + 1;
    *chars = n;
  }
  return best;
}

}  // namespace

int main() {
  // Freed memory stays with the process for every size alike, so that the
  // large runs do not pay the kernel's page faults again at every repetition
  // while the small ones reuse their pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  for (const bool by_label : {false, true}) {
    const char* form = by_label ? "rows keyed by label" : "nested lists";
    std::size_t chars[3] = {};
    const double t100 = time_section(100, 1000, 5, &chars[0], by_label);
    const double t1000 = time_section(1000, 1000, 5, &chars[1], by_label);
    const double t10000 = time_section(10000, 1000, 3, &chars[2], by_label);
    std::printf("%s,    100 x 1000 values: %.3f s (%zu characters)\n", form, t100, chars[0]);
    std::printf("%s,   1000 x 1000 values: %.3f s (%zu characters)  [goal: under 1 s: %s]\n", form, t1000, chars[1],
                t1000 < 1.0 ? "yes" : "NO");
    std::printf("%s,  10000 x 1000 values: %.3f s (%zu characters)\n", form, t10000, chars[2]);
    // The smallest set fits in the processor caches; the growth is measured
    // between the two sets that do not.
    std::printf("%s, ratio 10000 / 1000 rows: %.2f  [goal: under 12]  (1000 / 100 rows: %.2f)\n", form, t10000 / t1000,
                t1000 / t100);
  }
  return 0;
}
