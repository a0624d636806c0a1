// Comparisons used as values (in the objective, in counts, tied to booleans,
// != included) solve to the optimum enumeration gives, whether the sides are
// bounded by literals or by data; iterators cannot take a declared name; the
// fallback big-M is reported.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/generator_test_util.h"

namespace {

using milp_emitter::testing::opl_solves_to;
using milp_emitter::testing::Outcome;

// Models that gave a wrong status or optimum, or a script error.
TEST(RightAnswers, ModelsThatWentWrong) {
  struct Model {
    const char* what;
    const char* mod;
    Outcome outcome;
  } models[] = {
      {"count of equalities, variable bounded by a parameter",
       "int U = 6; range I = 1..3; dvar int+ x[I]; minimize sum(i in I) x[i];\n"
       "subject to { forall(i in I) x[i] <= U; x[1] >= 6; sum(i in I) (x[i] == U) <= 1; }",
       6.0},
      {"tied equality, variable fixed through a parameter",
       "int U = 6; dvar int x; dvar boolean b; minimize 100 * b;\n"
       "subject to { x >= U; x <= U; b == (x == U); }",
       100.0},
      {"count in the objective sees the constraints' bounds",
       "dvar int+ x[1..3]; maximize - sum(i in 1..3) (x[i] == x[2]) + x[1];\n"
       "subject to { forall(i in 1..3) { x[i] >= 0; x[i] <= 3; } }",
       2.0},
      {"the same strict comparison reified twice",
       "dvar int x; dvar float a; dvar float b; minimize a + b;\n"
       "subject to { x >= 0; x <= 3; a == 5 * (x < 3); b == 7 * (x < 3); }",
       0.0},
      {"!= as a value in the objective",
       "dvar int+ x[1..3]; minimize 3 * (x[3] != 0) + x[2];\n"
       "subject to { forall(i in 1..3) x[i] <= 3; x[2] + x[3] >= 2; }",
       2.0},
      {"!= as a value, bounds from an indexed parameter",
       "int cap[1..3] = [3, 2, 4]; dvar int+ x[1..3]; minimize 3 * (x[3] != 0) + x[2];\n"
       "subject to { forall(i in 1..3) x[i] <= cap[i]; x[2] + x[3] >= 3; }",
       3.0},
      {"bound by a data expression",
       "int n = 2; dvar int x; dvar boolean b; minimize 10 * b - x;\n"
       "subject to { x >= 0; x <= n * 2 - 1; b == (x >= n + 1); }",
       -2.0},
      {"equality with a continuous side keeps its tolerance",
       "float c = 2.5; dvar float y; dvar boolean b; maximize 2 * b - y;\n"
       "subject to { y >= 1; y <= c + 1; b == (y == c); }",
       Outcome(-0.5, 1e-5)},
      {"continuous side bounded through a row with a constant, != in the objective",
       "int U = 3; int K = 2; dvar int x[1..3]; dvar float y;\n"
       "maximize -3 * x[2] - 3 * x[3] + 4 * (2 * y != U - K);\n"
       "subject to { forall(i in 1..3) x[i] >= 0; forall(i in 1..3) x[i] <= U; y == x[1] + 0.5;\n"
       "  (x[2] + x[3] < 4) + x[1] <= 0; sum(i in 1..3) (x[i] <= 2) > 2; }",
       -12.0},
      {"bound from a forall's iterator",
       "dvar int x[1..3]; dvar float w; dvar boolean b[1..3];\n"
       "maximize sum(i in 1..3) (x[i] + 2 * b[i]) - w;\n"
       "subject to { forall(i in 1..3) x[i] >= 0; forall(i in 1..3) x[i] + w <= 2 * i; w >= 0;\n"
       "  forall(i in 1..3) b[i] == (x[i] + w < i); }",
       12.0},
      {"implications between integer comparisons",
       "dvar int x[1..3]; dvar boolean y; maximize sum(i in 1..3) x[i] - 4 * y;\n"
       "subject to { forall(i in 1..3) x[i] >= 0; forall(i in 1..3) x[i] <= 4;\n"
       "  x[1] + x[2] >= 7 => y == 1; x[3] > 2 => x[1] < 3; (x[2] >= 4) == (x[3] <= 1); }",
       9.0},
      {"implication whose consequent is bounded on the side it relaxes",
       "dvar float+ x; dvar float+ y; maximize y - 2 * x;\n"
       "subject to { y <= 2500000; y >= 10 => x >= 2000000; }",
       Outcome(10.0, 1e-4)},
      {"an optimum the solver's presolve cut off",
       "dvar int x[1..3]; dvar boolean b[1..2];\n"
       "minimize -2 * x[1] - x[2] - 3 * b[1] - 2 * b[2] + 4 * (x[1] + x[3] > -1 * x[2]) - 4 * (x[2] + x[1] >= 0);\n"
       "subject to { forall(i in 1..3) x[i] >= 0; forall(i in 1..3) x[i] <= 3;\n"
       "  sum(i in 1..3) (x[i] >= 3) == 2 => b[1] > 4; }",
       -14.0},
      {"variable tied to whether at least k of N comparisons hold, all N holding",
       "range I = 1..3; dvar int x[I] in 0..5; dvar int z in 0..1; maximize 10*z - sum(i in I) x[i];\n"
       "subject to { forall(i in I) x[i] >= 3; z == (sum(i in I) (x[i] >= 3) >= 2); }",
       1.0},
      // An optimum only the fallback big-M stops: unbounded when the
      // point's own case goes on past it, else not trusted.
      {"unbounded through != with no bound", "dvar float x; dvar boolean b; maximize x - b; subject to { x != 5; }",
       "UNBOUNDED"},
      {"unbounded through a tied comparison with no bound",
       "dvar float x; dvar boolean b; maximize x - b; subject to { b == (x >= 5); }", "UNBOUNDED"},
      {"optimum past the fallback big-M",
       "dvar float x; dvar float+ z; dvar boolean b; maximize x - b;\n"
       "subject to { x <= 2 * z; z <= 1500000; b == (x >= 5); }",
       "OPTIMIZATION_STATUS_12"},
  };
  for (const Model& m : models) EXPECT_TRUE(opl_solves_to(m.mod, "", m.outcome)) << m.what;
}

// != between two variables whose domains differ: the big-M must cover the
// widest gap either way (x's low end against y's high end, and the reverse),
// else the optimum at that gap is cut off (y = 20, x = 0 here, not y - x = 5).
TEST(RightAnswers, NotEqualOverUnequalDomains) {
  struct Model {
    const char* what;
    const char* mod;
    double optimum;
    int x, y;  // the one optimal solution
  } models[] = {
      {"y's domain the higher", "dvar int x in 0..10; dvar int y in 5..20; maximize y - x;\nsubject to { x != y; }",
       20.0, 0, 20},
      {"x's domain the higher", "dvar int x in 5..20; dvar int y in 0..10; maximize x - y;\nsubject to { x != y; }",
       20.0, 20, 0},
  };
  for (const Model& m : models) {
    const auto s = milp_emitter::testing::solve_opl(m.mod);
    ASSERT_TRUE(milp_emitter::testing::solves_to(s, m.optimum)) << m.what;
    EXPECT_NEAR(s.results["solution"]["x"].get<double>(), m.x, 1e-6) << m.what;
    EXPECT_NEAR(s.results["solution"]["y"].get<double>(), m.y, 1e-6) << m.what;
  }
}

bool holds(const std::string& op, int a, int b) {
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == ">=") return a >= b;
  return a > b;
}

// Every operator in each place a comparison can be a value, with the
// variables bounded by a literal and by a parameter; the optimum is the
// best of all x[1], x[2] in 0..3.
TEST(RightAnswers, EveryOperatorInEveryPlace) {
  struct Form {
    const char* what;
    const char* objective;
    const char* constraints;
    // The objective (minimised) of an assignment, or nothing when it
    // breaks a constraint.
    std::function<std::optional<int>(const std::string&, int, int)> value;
  } forms[] = {
      {"objective", "minimize 5 * (x[1] OP K) + 3 * (x[2] OP x[1]) - x[1] + x[2];", "",
       [](const std::string& op, int a, int b) -> std::optional<int> {
         return 5 * holds(op, a, 2) + 3 * holds(op, b, a) - a + b;
       }},
      {"tied boolean", "minimize 4 * t - x[1] - x[2];", "t == (x[1] + x[2] OP K + 2);",
       [](const std::string& op, int a, int b) -> std::optional<int> { return 4 * holds(op, a + b, 4) - a - b; }},
      {"count", "maximize x[1] + 2 * x[2];", "sum(i in 1..2) (x[i] OP K) == 1;",
       [](const std::string& op, int a, int b) -> std::optional<int> {
         if (holds(op, a, 2) + holds(op, b, 2) != 1) return std::nullopt;
         return -(a + 2 * b);
       }},
  };
  for (const char* op : {"<", "<=", "==", "!=", ">=", ">"}) {
    for (const Form& f : forms) {
      std::optional<int> best;
      for (int a = 0; a <= 3; ++a)
        for (int b = 0; b <= 3; ++b)
          if (auto v = f.value(op, a, b); v && (!best || *v < *best)) best = v;
      ASSERT_TRUE(best.has_value());
      const bool maximize = std::string(f.objective).rfind("maximize", 0) == 0;
      const Outcome expected(maximize ? -*best : *best);
      for (const char* bound : {"3", "U"}) {
        auto with_op = [&](std::string text) {
          for (std::size_t p; (p = text.find("OP")) != std::string::npos;) text.replace(p, 2, op);
          return text;
        };
        const std::string mod = "int U = 3; int K = 2; dvar int+ x[1..2]; dvar boolean t;\n" + with_op(f.objective) +
                                "\nsubject to { forall(i in 1..2) x[i] <= " + bound + "; " + with_op(f.constraints) +
                                " }";
        EXPECT_TRUE(opl_solves_to(mod, "", expected)) << f.what << " " << op << " bound " << bound << "\n" << mod;
      }
    }
  }
}

// An iterator named like a declaration or an enclosing iterator is refused
// with both named: its uses would read the other thing.
TEST(RightAnswers, IteratorTakingATakenNameIsRefused) {
  const char* models[] = {
      "int c = 10; range R = 1..3; dvar float+ x[R]; dvar float+ y; minimize sum(r in R) x[r] + y;\n"
      "subject to { forall(c in R) first: x[c] >= c; second: y >= c; }",
      "range R = 1..3; dvar float+ x[R]; minimize sum(x in R) x;\nsubject to { }",
      "range R = 1..3; dvar float+ x[R]; minimize sum(r in R) x[r];\n"
      "subject to { forall(i in R) x[i] >= sum(i in R) 1; }",
  };
  for (const char* mod : models) {
    try {
      mavrek::OPLParser().parse(mod);
      ADD_FAILURE() << "accepted:\n" << mod;
    } catch (const mavrek::Exception& e) {
      EXPECT_NE(e.display().find("Hint: give the iterator a name of its own"), std::string::npos) << e.display();
    }
  }
  // With a name of its own the first model has its right optimum.
  EXPECT_TRUE(
      opl_solves_to("int c = 10; range R = 1..3; dvar float+ x[R]; dvar float+ y;\n"
                    "minimize sum(r in R) x[r] + y;\n"
                    "subject to { forall(k in R) first: x[k] >= k; second: y >= c; }",
                    "", 16.0));
}

// A comparison whose variable has no known bound uses the fallback big-M
// and the script says so on standard error, naming the variable.
TEST(RightAnswers, FallbackBigMIsReported) {
  const auto s = milp_emitter::testing::solve_opl(
      "dvar int x; dvar boolean b; minimize 10 * b + x; subject to { x >= -5; b == (x <= 2); }");
  ASSERT_TRUE(milp_emitter::testing::solves_to(s, 3.0));
  EXPECT_NE(s.run.stderr_text.find("Model warning: no bound is known for 'x'"), std::string::npos) << s.run.stderr_text;
  // The runtime learns the same variables from the model's user data.
  EXPECT_NE(s.script.find("\nmodel._fallback_big_m = (1000000.0, [x])\nmodel.optimize()\n"), std::string::npos)
      << s.script;
  const auto bounded = milp_emitter::testing::solve_opl(
      "dvar int x; dvar boolean b; minimize 10 * b + x; subject to { x >= -5; x <= 9; b == (x <= 2); }");
  ASSERT_TRUE(milp_emitter::testing::solves_to(bounded, 3.0));
  EXPECT_EQ(bounded.run.stderr_text.find("Model warning"), std::string::npos) << bounded.run.stderr_text;
  EXPECT_EQ(bounded.script.find("_fallback_big_m"), std::string::npos);
}

// Refusals that name what is wrong at generation time.
TEST(RightAnswers, ClearRefusals) {
  struct Case {
    const char* mod;
    const char* words;
  } cases[] = {
      {"dvar float h[1..2.5]; minimize sum(i in 1..2) h[i]; subject to { }",
       "The index range of variable 'h' has a bound that is not a whole number"},
      {"dvar int+ x[1..3]; minimize sum(i in 1..3 : x[i] >= 1) x[i]; subject to { forall(i in 1..3) x[i] <= 3; }",
       "Index constraint may not reference decision variables."},
  };
  for (const Case& c : cases) {
    try {
      milp_emitter::testing::solve_opl(c.mod);
      ADD_FAILURE() << "accepted: " << c.mod;
    } catch (const mavrek::Exception& e) {
      EXPECT_NE(e.display().find(c.words), std::string::npos) << e.display();
    }
  }
}

}  // namespace
