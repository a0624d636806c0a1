// OPL models, parsed by the front end, generated into gurobipy scripts and
// solved on the HiGHS runtime, each checked against its optimum worked out by
// hand: indexed names over string sets, ranges from 0 and from 1 and tuple
// sets; sums of comparisons; forall blocks with filters, labels and
// dependent ranges; counts, reified counts and !=.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/generator_test_util.h"
#include "support/models.h"

namespace {

using ostrel::testing::kTransportData;
using ostrel::testing::kTransportModel;
using ostrel::testing::kTransportObjective;

// One model to solve: its OPL text, its data text, and the objective value it must reach; `what`
// names the case in any failure message.
struct ModelCase {
  std::string what;
  std::string mod;
  std::string dat;  // empty: no data file
  // The optimum expected from the solver, worked out by hand for each case below.
  double objective;
};

// Each case is checked with EXPECT rather than ASSERT, so a failing model is reported and the loop
// goes on to the next one.
void solve_all(const std::vector<ModelCase>& cases) {
  // The data text is passed even when empty, so every case takes the same call to opl_solves_to.
  for (const auto& c : cases) EXPECT_TRUE(milp_emitter::testing::opl_solves_to(c.mod, c.dat, c.objective)) << c.what;
}

// The model is refused at generation with a ValueError whose text holds
// `fragment`.
void expect_refused(const std::string& mod, const std::string& fragment) {
  // The model is parsed outside the try block, so a parse error is not caught here and ends the
  // test as an error rather than passing as a refusal; the generator gets Value::map() as its
  // data.
  milp_emitter::GurobiCodeGenerator gen(mavrek::OPLParser().parse(mod), mavrek::Value::map());
  // Only generate_code is expected to throw; a returned script means the generator accepted the
  // model.
  try {
    gen.generate_code();
    // FAIL returns from this function, so no further check runs after an accepted model.
    FAIL() << "expected a ValueError";
  } catch (const mavrek::ValueError& e) {
    // Any exception other than mavrek::ValueError escapes the catch and fails the test. An empty
    // `fragment` is found at position 0 of every message, so passing "" accepts any ValueError.
    EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
  }
}

// Each optimum is traced by hand. For the in-model transport, p1 (30) fills m3 (15 at 1) and then
// 15 of m1 at 2; p2 ships the other 5 of m1 at 5 and all 25 of m2 at 4, so 15 + 30 + 25 + 100 =
// 170. For the assignments, 2 + 4 + 6 = 12 is one cheapest matching. For the arcs, a→c→b costs 1 +
// 1 = 2. For the list data, 1·5 + 2·6 + 3·7 = 38. For the nested subscript, x[1] ≥ 3, x[2] ≥ 1 and
// x[3] ≥ 2 give 3 + 10 + 200 = 213.
TEST(IndexedNameModels, SetsRangesAndTuples) {
  solve_all({
      {"transportation over string sets, data from a .dat file", kTransportModel, kTransportData, kTransportObjective},
      {"transportation over string sets, data in the model",
       R"({string} Plants = {"p1", "p2"};
          {string} Markets = {"m1", "m2", "m3"};
          float supply[Plants] = [30, 40];
          float demand[Markets] = [20, 25, 15];
          float cost[Plants][Markets] = [[2, 3, 1], [5, 4, 8]];
          dvar float+ ship[Plants][Markets];
          minimize sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];
          subject to {
            forall(p in Plants) sum(m in Markets) ship[p][m] <= supply[p];
            forall(m in Markets) sum(p in Plants) ship[p][m] >= demand[m];
          })",
       "", 170},
      {"assignment over a range from 0 and a range from 1",
       R"(range W = 0..2;
          range T = 1..3;
          float c[W][T] = [[4, 2, 8], [4, 3, 7], [3, 1, 6]];
          dvar boolean a[W][T];
          minimize sum(w in W, t in T) c[w][t] * a[w][t];
          subject to {
            forall(w in W) sum(t in T) a[w][t] == 1;
            forall(t in T) sum(w in W) a[w][t] == 1;
          })",
       "", 12},
      {"assignment over string sets",
       R"({string} Workers = {"ann", "bob", "cy"};
          {string} Tasks = {"dig", "fill", "tamp"};
          float c[Workers][Tasks] = [[4, 2, 8], [4, 3, 7], [3, 1, 6]];
          dvar boolean a[Workers][Tasks];
          minimize sum(w in Workers, t in Tasks) c[w][t] * a[w][t];
          subject to {
            forall(w in Workers) sum(t in Tasks) a[w][t] == 1;
            forall(t in Tasks) sum(w in Workers) a[w][t] == 1;
          })",
       "", 12},
      {"shortest path over a tuple set",
       R"(tuple Arc { string o; string d; float c; }
          {Arc} Arcs = {<"a", "b", 3>, <"a", "c", 1>, <"c", "b", 1>};
          dvar float+ f[Arcs];
          minimize sum(e in Arcs) e.c * f[e];
          subject to {
            sum(e in Arcs: e.o == "a") f[e] == 1;
            sum(e in Arcs: e.d == "b") f[e] == 1;
            forall(e in Arcs: e.o == "c") f[e] == sum(g in Arcs: g.d == "c") f[g];
          })",
       "", 2},
      // Read at i = 0 the list gives its first element (5), never its last.
      {"list data over a range from 0",
       R"(float p[0..2] = [5, 6, 7];
          dvar float x[0..2];
          minimize sum(i in 0..2) (i + 1) * x[i];
          subject to { forall(i in 0..2) x[i] >= p[i]; })",
       "", 38},
      {"a subscript that is itself subscripted",
       R"(int succ[1..3] = [2, 3, 1];
          float w[1..3] = [1, 10, 100];
          dvar float x[1..3];
          minimize sum(i in 1..3) w[i] * x[i];
          subject to { forall(i in 1..3) x[succ[i]] >= i; })",
       "", 213},
  });
}

// The knapsack takes items 2 and 4 (weight 6 + 4 = 10) for 13 + 8 = 21. In the facility model, at
// least two open and exactly one of 1 and 3 leaves {2, 3} cheapest: fixed 12 + 8 plus distances 4
// + 2 + 1 = 27.
TEST(ConstraintModels, OrdinaryModels) {
  // Each case lists its label, model text, data text and optimum, in ModelCase's field order.
  solve_all({
      {"production plan with a labelled constraint family",
       R"({string} Products = {"gas", "chloride"};
          {string} Components = {"nitrogen", "hydrogen", "chlorine"};
          float demand[Products][Components] = [[1, 3, 0], [1, 4, 1]];
          float profit[Products] = [30, 40];
          float stock[Components] = [50, 180, 40];
          dvar float+ production[Products];
          maximize sum(p in Products) profit[p] * production[p];
          subject to {
            forall(c in Components) ct: sum(p in Products) demand[p][c] * production[p] <= stock[c];
          })",
       "", 1800},
      {"transportation with a filtered forall (routes of cost 1 closed)",
       ostrel::testing::transport_model_with(
           "forall(p in Plants, m in Markets: cost[p][m] <= 1) closed: ship[p][m] == 0;"),
       kTransportData, 250},
      {"assignment with a labelled constraint family",
       R"(range W = 1..3;
          float c[W][W] = [[4, 2, 8], [4, 3, 7], [3, 1, 6]];
          dvar boolean a[W][W];
          minimize sum(w in W, t in W) c[w][t] * a[w][t];
          subject to {
            forall(w in W) oneTask: sum(t in W) a[w][t] == 1;
            forall(t in W) oneWorker: sum(w in W) a[w][t] == 1;
          })",
       "", 12},
      {"knapsack",
       R"(int n = 4;
          range I = 1..n;
          int v[I] = [10, 13, 7, 8];
          int w[I] = [5, 6, 3, 4];
          dvar boolean take[I];
          maximize sum(i in I) v[i] * take[i];
          subject to { sum(i in I) w[i] * take[i] <= 10; })",
       "", 21},
      // Without the count and the != the cheapest plan opens facility 3
      // alone (18).
      {"facility location with a count and !=",
       R"(range F = 1..4;
          range C = 1..3;
          float fixed[F] = [10, 12, 8, 15];
          float dist[C][F] = [[1, 5, 4, 9], [6, 2, 5, 3], [7, 8, 1, 4]];
          dvar boolean open[F];
          dvar boolean serve[C][F];
          minimize sum(f in F) fixed[f] * open[f] + sum(c in C, f in F) dist[c][f] * serve[c][f];
          subject to {
            forall(c in C) sum(f in F) serve[c][f] == 1;
            forall(c in C, f in F) serve[c][f] <= open[f];
            sum(f in F) (open[f] == 1) >= 2;
            open[1] != open[3];
          })",
       "", 27},
  });
}

// For the pairs, C(4, 2) = 6 rows of x ≥ 1 sum to 6. For the counts per column, two ones in each
// of the two columns give 4, and one column must hold all three, so 3 + 2 = 5. For the filtered
// sum, t takes 2 and 3 over x[i][1] and x[i][2], so all four ones give 2·4 − 4 = 4. For the bound
// 2.5, a count above it needs 3 ones.
TEST(ConstraintModels, LoopsAndCounts) {
  // For counts of counts, ones at i = 1 and i = 3 for one k in each j give 4 and leave x[2] empty,
  // so z = 0. For the tied booleans, b[i] = 1 costs x[i] = i for a gain of 2, a profit only at i =
  // 1, hence 1.
  solve_all({
      {"pairs i < j through dependent ranges",
       R"(int n = 4;
          dvar float x[1..n][1..n];
          minimize sum(i in 1..n, j in 1..n) x[i][j];
          subject to {
            forall(i in 1..n, j in 1..n) x[i][j] >= 0;
            forall(i in 1..n, j in i+1..n) x[i][j] >= 1;
          })",
       "", 6},
      // Three names before one `in`: every triple i < j < k of four is one
      // row, C(4, 3) = 4 in all.
      {"triples i < j < k through three iterator names over one set",
       R"({int} I = {1, 2, 3, 4};
          dvar float+ x[I][I][I];
          minimize sum(i in I, j in I, k in I) x[i][j][k];
          subject to {
            forall(i, j, k in I : i < j && j < k) x[i][j][k] >= 1;
          })",
       "", 4},
      {"counts per iteration, over two scopes, and a count of counts",
       R"(range I = 1..3;
          range J = 1..2;
          dvar int x[I][J];
          minimize sum(i in I, j in J) x[i][j];
          subject to {
            forall(i in I, j in J) { x[i][j] >= 0; x[i][j] <= 1; }
            forall(j in J) sum(i in I) (x[i][j] >= 1) >= 2;
            sum(j in J) sum(i in I) (x[i][j] >= 1) >= 4;
            sum(j in J) (sum(i in I) (x[i][j] >= 1) >= 3) >= 1;
          })",
       "", 5},
      // x[j][k] = 1 is counted once for every i <= j: worth j - 1 each.
      {"a count scoped by two sums whose second range depends on the first",
       R"(range I = 1..3;
          dvar int x[I][I];
          maximize sum(i in I) sum(j in i..3) sum(k in I) (x[j][k] >= 1) - sum(i in I, k in I) x[i][k];
          subject to {
            forall(i in I, k in I) { x[i][k] >= 0; x[i][k] <= 1; }
            forall(j in I) sum(i in 1..j) (x[i][j] >= 1) * 1 >= 1;
          })",
       "", 9},
      // The enclosing sum's filter keeps x[i][t-1] from reading x[i][0].
      {"a count scoped by a filtered sum",
       R"(dvar int x[1..2][1..2];
          maximize 2 * sum(t in 1..3: t > 1) sum(i in 1..2) (x[i][t-1] >= 1) - sum(i in 1..2, j in 1..2) x[i][j];
          subject to { forall(i in 1..2, j in 1..2) { x[i][j] >= 0; x[i][j] <= 1; } })",
       "", 4},
      {"counts of counts in a forall, a reified count on an integer variable",
       R"(range I = 1..3;
          range J = 1..2;
          dvar int x[I][J][J];
          dvar boolean y[J];
          dvar int z;
          minimize sum(i in I, j in J, k in J) x[i][j][k] + z;
          subject to {
            forall(i in I, j in J, k in J) { x[i][j][k] >= 0; x[i][j][k] <= 1; }
            forall(j in J) sum(k in J) (sum(i in I) (x[i][j][k] >= 1) >= 2) >= 1;
            forall(j in J) y[j] == (sum(k in J) x[1][j][k] >= 1);
            sum(j in J) y[j] >= 1;
            z == (sum(j in J, k in J) (x[2][j][k] >= 1) >= 1);
          })",
       "", 4},
      {"a count bound that is not whole",
       R"(dvar int x[1..4];
          minimize sum(i in 1..4) x[i];
          subject to {
            forall(i in 1..4) { x[i] >= 0; x[i] <= 1; }
            sum(i in 1..4) (x[i] >= 1) > 2.5;
          })",
       "", 3},
      {"a boolean tied to a comparison inside a forall",
       R"(dvar boolean b[1..3];
          dvar float x[1..3];
          maximize 2 * sum(i in 1..3) b[i] - sum(i in 1..3) x[i];
          subject to {
            forall(i in 1..3) { x[i] >= 0; x[i] <= 10; }
            forall(i in 1..3) b[i] == (x[i] >= i);
          })",
       "", 1},
  });
}

// With d = [1, 3, 5] the data total is 9. Only i = 1 has 9 > i + 7, so x[1] ≤ 0 gives 0 + 4 + 4 =
// 8. The prefix sums 1, 4 and 9 reach 4 from i = 2, giving 4 + 1 + 1 = 6. Two entries are at least
// 3, so every x[i] ≤ i gives 1 + 2 + 3 = 6. Since 9 > 8 the conditional yields 1, giving 1 + 4 + 4
// = 9.
TEST(ConstraintModels, DataSumsInConditions) {
  solve_all({
      {"a sum of data in a forall filter is the data's total, not a count",
       R"(range I = 1..3;
          int d[I] = [1, 3, 5];
          dvar int x[I];
          maximize sum(i in I) x[i];
          subject to {
            forall(i in I) { x[i] >= 0; x[i] <= 4; }
            forall(i in I : sum(j in I) d[j] > i + 7) x[i] <= 0;
          })",
       "", 8},
      {"a filtered prefix sum of data in a forall filter",
       R"(range I = 1..3;
          int d[I] = [1, 3, 5];
          dvar int x[I];
          maximize sum(i in I) x[i];
          subject to {
            forall(i in I) { x[i] >= 0; x[i] <= 4; }
            forall(i in I : sum(j in I : j <= i) d[j] >= 4) x[i] <= 1;
          })",
       "", 6},
      {"a count of data comparisons in a forall filter still counts",
       R"(range I = 1..3;
          int d[I] = [1, 3, 5];
          dvar int x[I];
          maximize sum(i in I) x[i];
          subject to {
            forall(i in I) { x[i] >= 0; x[i] <= 4; }
            forall(i in I : sum(j in I) (d[j] >= 3) >= 2) x[i] <= i;
          })",
       "", 6},
      {"a sum of data in a conditional's condition",
       R"(range I = 1..3;
          int d[I] = [1, 3, 5];
          dvar int x[I];
          maximize sum(i in I) x[i];
          subject to {
            forall(i in I) { x[i] >= 0; x[i] <= 4; }
            x[1] <= (sum(j in I) d[j] > 8 ? 1 : 4);
          })",
       "", 9},
  });
}

// With b = (x < 3), b = 1 at x = 2 and b = 0 at x = 6 both score 6. The counted cases need x < 2
// for i = 2, so x = 1 and y = 6 give 7.
TEST(ConstraintModels, ComparisonsComparedWithTruthValues) {
  // `(c) != true`, `(c) == false` and `(c) == 0` are the negation of c,
  // `(c) == 1` is c, wherever the comparison stands as a value.
  const std::string head = "dvar int x; dvar int y; dvar boolean b;\n";
  // The bounds keep x and y in 0..6, so every optimum below is finite and small enough to check by
  // hand.
  const std::string box = "x >= 0; x <= 6; y >= 0; y <= 6; ";
  // With b = (x ≥ 3) and maximize 4b − x − y, x = 3 gives 4 − 3 = 1, beating 0 at b = 0. y ≤ 3·(x
  // < 3) is best at x = 6, y = 0, which gives 6.
  solve_all({
      {"a boolean tied to (c) != true",
       head + "maximize 4 * b + x - y; subject to { " + box + "b == ((x >= 3) != true); }", "", 6},
      {"a boolean tied to (c) == false",
       head + "maximize 4 * b + x - y; subject to { " + box + "b == ((x >= 3) == false); }", "", 6},
      {"a boolean tied to (c) == 1", head + "maximize 4 * b - x - y; subject to { " + box + "b == ((x >= 3) == 1); }",
       "", 1},
      {"(c) != true in arithmetic", head + "maximize x + y; subject to { " + box + "y <= 3 * ((x >= 3) != true); }", "",
       6},
      {"(c) == false in arithmetic", head + "maximize x + y; subject to { " + box + "y <= 3 * ((x >= 3) == false); }",
       "", 6},
      {"(c) != true counted",
       head + "maximize x + y; subject to { " + box + "sum(i in 1..2) ((x >= i) != true) >= 1; }", "", 7},
      {"(c) == 0 counted", head + "maximize x + y; subject to { " + box + "sum(i in 1..2) ((x >= i) == 0) >= 1; }", "",
       7},
  });
}

// Comparing two comparisons ties their truth values, so each case is solved over the same box as
// before.
TEST(ConstraintModels, ComparisonsComparedWithComparisons) {
  const std::string head = "dvar int x; dvar int y;\n";
  const std::string box = "x >= 0; x <= 6; y >= 0; y <= 6; ";
  // Both at least 3 gives 6 − 3 = 3. Exactly one at least 3 gives 6 + 2 = 8. For the implication,
  // x = 6 forces y ≥ 2, giving 4. With d = [1, 3, 5], x[1] = 0 while x[2] and x[3] reach 4, giving
  // 8.
  solve_all({
      {"(c1) == (c2)", head + "maximize x - y; subject to { " + box + "(x >= 3) == (y >= 3); }", "", 3},
      {"(c1) != (c2)", head + "maximize x + y; subject to { " + box + "(x >= 3) != (y >= 3); }", "", 8},
      {"(c1) <= (c2): c1 implies c2", head + "maximize x - y; subject to { " + box + "(x >= 3) <= (y >= 2); }", "", 4},
      {"a comparison on variables compared with a data comparison in a forall",
       R"(range I = 1..3;
          int d[I] = [1, 3, 5];
          dvar int x[I];
          maximize sum(i in I) x[i];
          subject to {
            forall(i in I) { x[i] >= 0; x[i] <= 4; }
            forall(i in I) (x[i] >= 1) == (d[i] >= 3);
          })",
       "", 8},
  });
}

// Each case is checked against the best value with b = 1 and with b = 0.
TEST(ConstraintModels, LogicalOperatorsAsValues) {
  const std::string head = "dvar int x; dvar int y; dvar boolean b;\n";
  const std::string box = "x >= 0; x <= 6; y >= 0; y <= 6; ";
  // `tied` leaves its subject-to block open; each case closes it after its constraint.
  const std::string tied = "maximize 4 * b + x - y; subject to { " + box;
  // For && the best point is b = 1, x = 6, y = 2, giving 8. For ||, b = 1 with x = 6 and y = 0
  // gives 10. For !, either value of b scores 6. For && in arithmetic, x = 4 and y = 3 give 7,
  // beating 6 at x = 6. With b = 1 and x = 6 the forall allows y ≤ 4, giving 6 + 4 − 1 = 9,
  // against 8 at b = 0.
  solve_all({
      {"a boolean tied to &&", head + tied + "b == (x >= 3 && y >= 2); }", "", 8},
      {"a boolean tied to ||", head + tied + "b == ((x >= 3) || (y >= 2)); }", "", 10},
      {"a boolean tied to !", head + tied + "b == !(x >= 3); }", "", 6},
      {"a boolean tied to ! over ||", head + tied + "b == !(x >= 3 || y >= 2); }", "", 6},
      {"! in arithmetic", head + "maximize x + y; subject to { " + box + "y <= 3 * !(x >= 3); }", "", 6},
      {"&& in arithmetic", head + "maximize x + y; subject to { " + box + "y <= 3 * (x >= 3 && x <= 4); }", "", 7},
      {"&& with a boolean variable and data, inside a forall",
       "int n = 1;\n" + head + "maximize x + y - b; subject to { " + box +
           "forall(i in 1..2) y <= 2 + 2 * (b && x >= i && n >= 1); }",
       "", 9},
  });
  // Inside a sum over its own iterator the auxiliary has no place yet.
  expect_refused(head + "maximize x + y; subject to { " + box + "sum(i in 1..2) (x >= i && y >= i) >= 1; }", "");
}

// These models parse, so they reach the generator's check, and the refusal text must name the side
// as a condition.
TEST(ConstraintModels, ConditionSidesWithoutValueFormAreRefused) {
  // `(x == 3) == false` would be `x != 3`, which has no value form.
  for (const char* tie : {"b == ((x == 3) == false);", "b == ((x >= 3) == (x <= 4));"}) {
    // The tie text is attached to any failure in this iteration, since the messages from
    // expect_refused do not show which model was refused.
    SCOPED_TRACE(tie);
    // Only x is bounded here; the refusal is expected before any solve, so the model need not be
    // complete.
    expect_refused(
        std::string("dvar int x; dvar boolean b; maximize 4 * b + x; subject to { x >= 0; x <= 6; ") + tie + " }",
        "side is itself a condition");
  }
}

// minl(4, 2, 7) = 2 and maxl(4, 3) = 4 bound x[1] and x[2], so the optimum is 2 + 4 = 6.
TEST(ConstraintModels, MinlMaxlOfVariablesAreRefusedAndOfDataSolve) {
  solve_all({{"minl and maxl of data",
              R"(int d[1..3] = [4, 2, 7];
                 dvar int x[1..2];
                 maximize x[1] + x[2];
                 subject to { x[1] <= minl(d[1], d[2], d[3]); x[2] <= maxl(d[1], 3); })",
              "", 6}});
  // Each row puts a decision variable inside maxl or minl, once alone and once inside a sum.
  for (const char* row : {"x[1] <= maxl(x[2], 3);", "x[1] <= minl(3, x[2] + 1);"}) {
    SCOPED_TRACE(row);
    // The fragment must appear in the ValueError text for both rows.
    expect_refused(std::string("dvar int x[1..2]; maximize x[1]; subject to { x[2] <= 5; ") + row + " }",
                   "of decision variables is not supported");
  }
}

// The condition x >= 3 holds a decision variable, so the conditional cannot be resolved from data
// and is expected to be refused.
TEST(ConstraintModels, ConditionalOnDecisionVariablesIsRefused) {
  expect_refused(R"(dvar int x; dvar int y;
      maximize y;
      subject to { x >= 0; x <= 6; y <= (x >= 3 ? 1 : 4); })",
                 "conditional expression");
}

}  // namespace
