// Implications as a modeller writes them in OPL (=>, &&, ||, !, comparisons
// compared with true or false), through the front end and the generator,
// solved on the HiGHS runtime; the reference optimum is found by enumerating
// every integer point of the model in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "milp_emitter/generator_test_util.h"

namespace {

using milp_emitter::testing::opl_solves_to;
using milp_emitter::testing::Outcome;

struct Point {
  int x, y, b, c;
};

// The model's logical constraints, as OPL text and as a test of one point.
const char* kConstraints = R"(
  x >= 0; x <= 4; y >= 0; y <= 4;
  x >= 2 => y <= 1;
  (x >= 3 && b == 1) => y >= 2;
  !(x == y) => c == 1;
  (x >= 1) == false => y <= 3;
  b == 1 => x >= 1;
  (x <= 0 || y >= 4) => b == 0;
)";
bool feasible(const Point& p) {
  auto implies = [](bool a, bool b) { return !a || b; };
  return implies(p.x >= 2, p.y <= 1) && implies(p.x >= 3 && p.b == 1, p.y >= 2) && implies(p.x != p.y, p.c == 1) &&
         implies(!(p.x >= 1), p.y <= 3) && implies(p.b == 1, p.x >= 1) && implies(p.x <= 0 || p.y >= 4, p.b == 0);
}

struct Objective {
  std::string opl;  // "maximize ..." / "minimize ..."
  std::function<double(const Point&)> value;
  bool maximize;
};

TEST(OplImplications, OptimaMatchEnumeration) {
  const std::vector<Objective> objectives = {
      {"maximize x + 2*y + b", [](const Point& p) { return p.x + 2.0 * p.y + p.b; }, true},
      {"minimize c - x - y", [](const Point& p) { return p.c - p.x - p.y; }, false},
      {"maximize 3*x + y + 2*b - c", [](const Point& p) { return 3.0 * p.x + p.y + 2 * p.b - p.c; }, true},
      {"minimize y + 2*c - b", [](const Point& p) { return p.y + 2.0 * p.c - p.b; }, false},
  };
  for (const Objective& o : objectives) {
    double best = o.maximize ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (int x = 0; x <= 4; ++x)
      for (int y = 0; y <= 4; ++y)
        for (int b = 0; b <= 1; ++b)
          for (int c = 0; c <= 1; ++c) {
            const Point p{x, y, b, c};
            if (!feasible(p)) continue;
            best = o.maximize ? std::max(best, o.value(p)) : std::min(best, o.value(p));
          }
    const std::string mod =
        "dvar int x; dvar int y; dvar boolean b; dvar boolean c;\n" + o.opl + ";\nsubject to {" + kConstraints + "}\n";
    EXPECT_TRUE(opl_solves_to(mod, "", best)) << o.opl;
  }
}

// Implications whose antecedent holds only data and loop variables: known
// when the script runs, so the consequent holds or is dropped. Optima found
// by hand over x[i], z in 0..4 with d = [1, 3, 2, 5], n = 3.
TEST(OplImplications, DataOnlyAntecedents) {
  struct Case {
    const char* what;
    const char* constraints;
    const char* objective;
    const char* status;
    double optimum;
  };
  const std::vector<Case> cases = {
      // x[2], x[4] <= 1, z <= 2; n > 5 drops its consequent.
      {"indexed data, a scalar true and a scalar false",
       "forall(i in I) d[i] >= 3 => x[i] <= 1; n > 2 => z <= 2; n > 5 => z <= 0;", "maximize sum(i in I) x[i] + z",
       "OPTIMAL", 12},
      // Only i = 2 qualifies: x[2] <= 1 or z >= 4; best z = 0, x = 4,1,4,4.
      {"composite sides", "forall(i in I) (d[i] >= 3 && i <= 2) => (x[i] <= 1 || z >= 4);",
       "maximize sum(i in I) x[i] - z", "OPTIMAL", 13},
      // x[1] <= 2; the negated antecedent is false; data-only consequents.
      {"negations and literal consequents",
       "n > 2 => (x[1] >= 3) == false; !(n > 2) => x[2] <= 0; n > 5 => false; n >= 3 => n <= 4;",
       "maximize sum(i in I) x[i] + z", "OPTIMAL", 18},
      {"a true antecedent of a false consequent", "n > 2 => false;", "maximize z", "INFEASIBLE", 0},
  };
  for (const Case& c : cases) {
    const std::string mod = std::string("range I = 1..4;\nint d[I] = [1, 3, 2, 5];\nint n = 3;\n") +
                            "dvar int x[I];\ndvar int z;\n" + c.objective +
                            ";\nsubject to {\n  forall(i in I) x[i] >= 0;\n  forall(i in I) x[i] <= 4;\n"
                            "  z >= 0; z <= 4;\n  " +
                            c.constraints + "\n}\n";
    EXPECT_TRUE(opl_solves_to(mod, "", Outcome(c.status, c.optimum))) << c.what;
  }
}

// A negated logical expression as a side, (a && b) == false and the like,
// parentheses around it or not. Optima by hand over x, y in 0..6.
TEST(OplImplications, NegatedLogicalSides) {
  struct Case {
    const char* constraint;
    const char* objective;
    double optimum;
  };
  const std::vector<Case> cases = {
      // b = 0 needs x, y >= 3: x = y = 6.
      {"((x >= 3 && y >= 3) == false) => b == 1;", "maximize x + y - 5 * b", 12},
      {"(x >= 3 && y >= 3) != true => b == 1;", "maximize x + y - 5 * b", 12},
      {"(x >= 3 && y >= 3) == 0 => b == 1;", "maximize x + y - 5 * b", 12},
      // b = 1 needs x >= 3 or y >= 3: 5 - 3.
      {"b == 1 => (x >= 3 || y >= 3) == 1;", "maximize 5 * b - x - y", 2},
      // b = 1 needs x, y <= 2: 2 + 2 + 20.
      {"b == 1 => ((x >= 3 || y >= 3) == false);", "maximize x + y + 20 * b", 24},
      // b = 1 needs x <= 2 or y <= 2: 6 + 2 + 20.
      {"b == 1 => ((x >= 3 && y >= 3) == false);", "maximize x + y + 20 * b", 28},
      // The negation of a negation: x >= 3 forces b = 1.
      {"((!(x >= 3)) == false) => b == 1;", "maximize x - 5 * b", 2},
  };
  for (const Case& c : cases) {
    const std::string mod = std::string("dvar int x; dvar int y; dvar boolean b;\n") + c.objective +
                            ";\nsubject to { x >= 0; x <= 6; y >= 0; y <= 6;\n  " + c.constraint + "\n}\n";
    EXPECT_TRUE(opl_solves_to(mod, "", c.optimum)) << c.constraint;
  }
}

// When the antecedent is false the consequent's big-M row must still admit
// the extreme values of its sides: each optimum sits at x = 1, y = 4, where
// the relaxed row is tight (y - 1 = 3 = M for y <= 1).
TEST(OplImplications, RelaxedConsequentAdmitsItsExtremes) {
  for (const char* consequent : {"y <= 1", "y < 1", "y == 0", "y <= 0", "0 >= y", "-y >= -1"}) {
    const std::string mod = std::string("dvar int x; dvar int y;\nmaximize 10 * y + x;\n") +
                            "subject to { x >= 0; x <= 4; y >= 0; y <= 4;\n  x >= 2 => " + consequent + ";\n}\n";
    EXPECT_TRUE(opl_solves_to(mod, "", 41)) << consequent;
  }
}

}  // namespace
