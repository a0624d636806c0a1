// Models whose data come from .dat files: parsed by the front end, written by
// the generator and solved on the HiGHS runtime, so a wrong data literal shows
// as a wrong optimum or a failing script.
#include <gtest/gtest.h>

#include <string>

#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/generator_test_util.h"
#include "support/models.h"

namespace {

using mavrek::Value;
using milp_emitter::testing::opl_solves_to;

// Parses the model and the data text separately, then builds the Python script with the generator.
// Any SemanticError from parsing or generation reaches the caller, which the error tests rely on.
std::string generate(const std::string& mod, const std::string& dat) {
  const Value ast = mavrek::OPLParser().parse(mod);
  const Value data = mavrek::OPLDataParser().parse(dat);
  milp_emitter::GurobiCodeGenerator gen(ast, data);
  return gen.generate_code();
}

// One case: the model source, its data, and the objective value the solved script must print.
struct Model {
  const char* what;
  std::string mod, dat;
  double optimum;
};

TEST(DatModels, SolveToTheirKnownOptima) {
  // In the first case, x1 = 1 earns 5 and x3 = 3 earns 2 * 3, which meets the total limit of 4. In
  // the 0..2 case, data position 0 belongs to index 0, so c[1] = 3 and c[2] = 2 take the lower
  // bounds 1 and 2. In the tuple-set case, the cheaper arc takes its cap of 2 and the other arc
  // takes 1. In the tuple-array case, costs 1 and 3 each carry their cap of 2, and the arc with
  // cost 5 carries the remaining 1, giving 13. In the last case, items a and b fit weight 5 for a
  // value of 3 + 4.
  const std::vector<Model> models = {
      {"1-D array over a range read from data",
       R"(int n = ...;
          range R = 1..n;
          float c[R] = ...;
          dvar float+ x[R];
          maximize sum(i in R) c[i] * x[i];
          subject to {
            forall(i in R) x[i] <= i;
            sum(i in R) x[i] <= 4;
          })",
       "n = 3;\nc = [5, 1, 2];\n", 5 * 1 + 2 * 3},
      {"1-D array over a range starting at 0",
       R"(range R = 0..2;
          float c[R] = ...;
          dvar float+ x[R];
          minimize sum(i in R) c[i] * x[i];
          subject to {
            forall(i in R) x[i] >= i;
          })",
       "c = [7, 3, 2];\n", 3 * 1 + 2 * 2},
      {"set of ints given as a range",
       R"({int} S = ...;
          dvar float+ x[S];
          maximize sum(i in S) i * x[i];
          subject to {
            forall(i in S) x[i] <= 1;
          })",
       "S = 2..4;\n", 2 + 3 + 4},
      {"2-D array over string sets", ostrel::testing::kTransportModel,
       R"(Plants = {"A", "B"};
          Markets = {"X", "Y", "Z"};
          cost = [[1, 4, 6], [3, 2, 1]];
          supply = [10, 10];
          demand = [5, 5, 5];)",
       20},
      {"2-D rows given by label",
       R"({string} Plants = ...;
          range Weeks = 1..2;
          float cap[Plants][Weeks] = ...;
          dvar float+ make[Plants][Weeks];
          maximize sum(p in Plants, w in Weeks) make[p][w];
          subject to {
            forall(p in Plants, w in Weeks) make[p][w] <= cap[p][w];
          })",
       R"(Plants = {"A", "B"};
          cap = #["A": [1, 2], "B": [3, 4]]#;)",
       10},
      {"3-D array over ranges",
       R"(range I = 1..2;
          float w[I][I][I] = ...;
          dvar boolean y[I][I][I];
          maximize sum(i in I, j in I, k in I) w[i][j][k] * y[i][j][k];
          subject to {
            sum(i in I, j in I, k in I) y[i][j][k] <= 3;
          })",
       "w = [[[1, 8], [3, 4]], [[5, 6], [7, 2]]];\n", 8 + 7 + 6},
      {"parameter over a tuple set",
       R"(tuple Arc { string o; string d; }
          {Arc} Arcs = ...;
          float cost[Arcs] = ...;
          dvar float+ flow[Arcs];
          minimize sum(a in Arcs) cost[a] * flow[a];
          subject to {
            sum(a in Arcs) flow[a] >= 3;
            forall(a in Arcs) flow[a] <= 2;
          })",
       R"(Arcs = {<"a", "b">, <"b", "c">};
          cost = [4, 1];)",
       2 * 1 + 1 * 4},
      {"map keyed by tuples",
       R"({string} S = ...;
          {string} T = ...;
          float v[S][T] = ...;
          dvar float+ x[S][T];
          maximize sum(s in S, t in T) v[s][t] * x[s][t];
          subject to {
            forall(s in S, t in T) x[s][t] <= 1;
          })",
       R"(S = {"a", "b"};
          T = {"x", "y"};
          v = #[<"a", "x">: 1, <"a", "y">: 2, <"b", "x">: 3, <"b", "y">: -4]#;)",
       6},
      {"tuple array over a tuple set",
       R"(tuple Arc { string o; string d; }
          tuple Info { float cost; float cap; }
          {Arc} Arcs = ...;
          Info info[Arcs] = ...;
          dvar float+ flow[Arcs];
          minimize sum(a in Arcs) info[a].cost * flow[a];
          subject to {
            forall(a in Arcs) flow[a] <= info[a].cap;
            sum(a in Arcs) flow[a] >= 5;
          })",
       R"(Arcs = {<"a", "b">, <"b", "c">, <"a", "c">};
          info = [<3, 2>, <1, 2>, <5, 10>];)",
       1 * 2 + 3 * 2 + 5 * 1},
      {"tuple array over a set",
       R"(tuple Item { float w; float v; }
          {string} Names = ...;
          Item items[Names] = ...;
          dvar boolean take[Names];
          maximize sum(n in Names) items[n].v * take[n];
          subject to {
            sum(n in Names) items[n].w * take[n] <= 5;
          })",
       R"(Names = {"a", "b", "c"};
          items = [<2, 3>, <3, 4>, <4, 5>];)",
       7},
  };
  // opl_solves_to reports, per model, whether the model and data solve to the given optimum, and
  // the case's description is printed on failure.
  for (const Model& m : models) EXPECT_TRUE(opl_solves_to(m.mod, m.dat, m.optimum)) << m.what;
}

// The parameter cap is declared over P (2 strings) by W (1..3). Each data shape below breaks one
// dimension, and the message names the parameter, the dimension's name and its 1-based position.
// The last case gives scalars where rows are expected.
TEST(DatModels, WrongShapedDataIsASemanticError) {
  const std::string mod = R"({string} P = ...;
      range W = 1..3;
      float cap[P][W] = ...;
      dvar float+ x[P][W];
      maximize sum(p in P, w in W) x[p][w];
      subject to { forall(p in P, w in W) x[p][w] <= cap[p][w]; })";
  struct Case {
    std::string dat, message;
  };
  const std::vector<Case> cases = {
      {R"(P = {"a", "b"}; cap = [[1, 2, 3]];)",
       "Parameter 'cap' data length 1 does not match declared dimension 'P' of length 2 at dimension 1."},
      {R"(P = {"a", "b"}; cap = [[1, 2, 3], [4, 5]];)",
       "Parameter 'cap' data length 2 does not match declared dimension 'W' of length 3 at dimension 2."},
      // A keyed row may be shorter than its range, not longer.
      {R"(P = {"a", "b"}; cap = #["a": [1, 2, 3], "b": [4, 5, 6, 7]]#;)",
       "Parameter 'cap' data length 4 does not match declared dimension 'W' of length 3 at dimension 2."},
      {R"(P = {"a", "b"}; cap = [1, 2];)", "Parameter 'cap' expected a 1D array, got scalar at dimension 2."},
  };
  // Generation must throw SemanticError with exactly the expected text. If it finishes instead,
  // the case is reported as a failure.
  for (const Case& c : cases) {
    try {
      generate(mod, c.dat);
      ADD_FAILURE() << "no error for " << c.dat;
    } catch (const mavrek::SemanticError& e) {
      EXPECT_EQ(e.message(), c.message) << c.dat;
    }
  }
}

// Map data must give a value for every key of the declared index and no key
// outside it; complete maps in any order solve.
TEST(DatModels, MapKeysMatchTheirIndex) {
  // This parameter is keyed by a two-string tuple set, and at most one of its keys may be chosen.
  const std::string tuple_mod = R"(tuple P { string a; string b; }
      {P} Ps = ...;
      float c[Ps] = ...;
      dvar boolean y[Ps];
      maximize sum(p in Ps) c[p] * y[p];
      subject to { sum(p in Ps) y[p] <= 1; })";
  // The subject to block is empty, so each boolean y[s] is chosen by its objective weight alone.
  // With weights 1 and 3, both are taken, giving 4.
  const std::string label_mod = R"({string} S = ...;
      float c[S] = ...;
      dvar boolean y[S];
      maximize sum(s in S) c[s] * y[s];
      subject to { })";
  // Three integer variables each capped at 1 and weighted by d. With every weight positive the
  // optimum is 2 + 3 + 5.
  const std::string range_mod = R"(range I = 1..3;
      int d[I] = ...;
      dvar int x[I];
      maximize sum(i in I) d[i] * x[i];
      subject to { forall(i in I) x[i] <= 1; })";

  // Complete maps, keys out of order: the best tuple has 7; 1 + 3; 2 + 3 + 5.
  const std::vector<Model> complete = {
      {"tuple keys", tuple_mod, R"(Ps = {<"x","u">, <"x","v">}; c = #[<"x","v">: 7, <"x","u">: 4]#;)", 7},
      {"text keys", label_mod, R"(S = {"a", "b"}; c = #["b": 3, "a": 1]#;)", 4},
      {"integer keys", range_mod, R"(d = #[3: 5, 1: 2, 2: 3]#;)", 10},
  };
  // Key order in the data does not matter: each map solves to the optimum its weights give.
  for (const Model& m : complete) EXPECT_TRUE(opl_solves_to(m.mod, m.dat, m.optimum)) << m.what;

  struct Case {
    std::string mod, dat, message;
  };
  // A missing key and a key outside the declared set or range are both errors. Each message names
  // the key, the set or range, and the model line where that index was declared.
  const std::vector<Case> faulty = {
      {tuple_mod, R"(Ps = {<"x","u">, <"x","v">}; c = #[<"x","u">: 4]#;)",
       "Parameter 'c' has no value for key ('x', 'v') of its declared set 'Ps' (declared on line 3 of the model). Give "
       "every key a value in the data."},
      {label_mod, R"(S = {"a", "b"}; c = #["a": 1, "z": 3]#;)",
       "Parameter 'c' has data for key 'z', but 'z' is not an element of its declared set 'S' (declared on line 2 of "
       "the model)."},
      {label_mod, R"(S = {"a", "b"}; c = #["a": 1]#;)",
       "Parameter 'c' has no value for key 'b' of its declared set 'S' (declared on line 2 of the model). Give every "
       "key a value in the data."},
      {range_mod, R"(d = #[1: 2, 2: 3, 4: 5]#;)",
       "Parameter 'd' has data for key 4, but 4 is not an element of its declared range 'I' (declared on line 2 of the "
       "model)."},
  };
  // Each faulty map must fail during generation with the exact message listed.
  for (const Case& c : faulty) {
    try {
      generate(c.mod, c.dat);
      ADD_FAILURE() << "no error for " << c.dat;
    } catch (const mavrek::SemanticError& e) {
      EXPECT_EQ(e.message(), c.message) << c.dat;
    }
  }
}

}  // namespace
