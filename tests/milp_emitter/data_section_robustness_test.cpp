// The data section on malformed data: whatever shapes the data and the
// declarations take, it either writes its lines or raises one of the
// generator's error kinds; it never fails in another way.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "milp_emitter/generator_test_util.h"

namespace milp_emitter {
namespace {

using milp_emitter::testing::J;

// A small deterministic generator (the same cases on every run).
struct Rng {
  std::uint64_t state;
  // One 64-bit xorshift step with shifts 13, 7 and 17, so each seed gives the same sequence on
  // every run.
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Takes the remainder of the next draw, giving 0 to n-1; n must be positive.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

Value random_scalar(Rng& r) {
  // The ranges are kept small on purpose: case 2 gives -2..4 and case 3 gives 0, 0.25 up to 2.0,
  // so keys and lengths often collide with set sizes.
  switch (r.below(7)) {
    case 0: return Value();
    case 1: return Value(r.below(2) == 0);
    case 2: return Value(r.below(7) - 2);
    case 3: return Value(r.below(9) / 4.0);
    case 4: return Value(std::string(1, static_cast<char>('a' + r.below(3))));
    case 5: return Value("x y");
    default: return Value(r.below(3));
  }
}

Value random_value(Rng& r, int depth) {
  // From depth 3 on, only scalars are drawn, so containers nest at most three levels. Otherwise
  // kinds 0 and 1 give a scalar, 2 a list, 3 a tuple and 4 a map.
  const int kind = depth >= 3 ? 0 : r.below(5);
  if (kind <= 1) return random_scalar(r);
  std::vector<Value> items;
  const int n = r.below(4);
  for (int i = 0; i < n; ++i) items.push_back(random_value(r, depth + 1));
  if (kind == 2) return Value::list(std::move(items));
  if (kind == 3) return Value::tuple(std::move(items));
  Value m = Value::map();
  for (Value& item : items) {
    // About one key in three is a pair, which exercises the tuple-key paths of the map handling.
    Value key = r.below(3) == 0 ? Value::tuple({random_scalar(r), random_scalar(r)}) : random_scalar(r);
    m.set_item(key, item);
  }
  return m;
}

TEST(DataSectionRobustness, MalformedDataOnlyRaisesGeneratorErrors) {
  const std::vector<std::string> dims = {
      R"({"type": "named_set_dimension", "name": "S"})",
      R"({"type": "named_set_dimension", "name": "T"})",
      R"({"type": "named_range_dimension", "name": "R"})",
      R"({"type": "named_range_dimension", "name": "Q", "start": {"type": "number", "value": 0},
          "end": {"type": "name", "value": "n"}})",
      R"({"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 2}})",
      R"({"type": "other"})",
  };
  // These declarations are what the random dimensions name: S, T, R and A. Each round prepends
  // them to its parameter declarations.
  const std::string fixed = R"({"type": "typed_set_external", "name": "S"},
      {"type": "set_of_tuples_external", "name": "T"},
      {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
       "end": {"type": "name", "value": "n"}},
      {"type": "tuple_type", "name": "Tt", "fields": [{"name": "f"}, {"name": "g"}]},
      {"type": "tuple_array_external", "name": "A", "tuple_type": "Tt", "index_set": "S"})";
  // The seed is nonzero, as xorshift needs: a zero state would stay zero and every draw would be
  // zero.
  Rng r{0x9e3779b97f4a7c15ULL};
  int raised = 0, written = 0;
  for (int round = 0; round < 3000; ++round) {
    // One to three parameters of one to three dimensions.
    std::string decls = "[" + fixed;
    const int params = 1 + r.below(3);
    for (int p = 0; p < params; ++p) {
      std::string d;
      const int nd = 1 + r.below(3);
      // Any of the six dimensions may be drawn, repeats and the unknown type included.
      for (int k = 0; k < nd; ++k) d += (k ? ", " : "") + dims[static_cast<std::size_t>(r.below(6))];
      decls += R"(, {"type": "parameter_external_indexed", "name": "p)" + std::to_string(p) + R"(", "dimensions": [)" +
               d + "]}";
    }
    decls += "]";
    Value data = Value::map();
    for (const char* name : {"n", "S", "T", "A", "p0", "p1", "p2", "p0__map"}) {
      // Each name is left out about one time in four, so data may be missing.
      if (r.below(4) == 0) continue;
      Value v = random_value(r, 0);
      // The random value for n is replaced by 0..3 so the bounds of R and Q resolve; with 0, R
      // runs 1..0 and is empty.
      if (std::string(name) == "n") v = Value(r.below(4));
      data.set_item(name, v);
    }
    GurobiCodeGenerator gen(Value::map({{"declarations", J(decls)}}), data);
    try {
      gen._generate_data_declarations(gen.data_dict);
      ++written;
    } catch (const mavrek::Exception&) {
      ++raised;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << round << ": " << typeid(e).name() << ": " << e.what() << "\n"
                    << decls << "\n"
                    << data.repr();
    }
  }
  // Both outcomes occur, so the cases reach past the first checks.
  EXPECT_GT(raised, 100);
  EXPECT_GT(written, 100);
}

}  // namespace
}  // namespace milp_emitter
