// Data that does not fit its declaration is refused before the script is
// written, naming the item, the line of its declaration in the model and
// the line of its data; no error of the script's language reaches the user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mavrek/core/opl_compiler.h"
#include "support/temp_dir.h"

using ::testing::HasSubstr;

namespace {

const char* kTupleModel =
    "tuple P { string name; int w; float v; }\n"
    "{P} Items = ...;\n"
    "dvar boolean x[Items];\n"
    "maximize sum(p in Items) p.v * x[p];\n"
    "subject to { sum(p in Items) p.w * x[p] <= 3; }\n";
const char* kArrayModel =
    "float c[1..3] = ...;\n"
    "dvar float+ x[1..3];\n"
    "maximize sum(i in 1..3) c[i] * x[i];\n"
    "subject to { forall(i in 1..3) x[i] <= 1; }\n";
const char* kSetModel =
    "{string} S = ...;\n"
    "dvar float+ x[S];\n"
    "maximize sum(s in S) x[s];\n"
    "subject to { forall(s in S) x[s] <= 1; }\n";
const char* kScalarModel =
    "float f = ...;\n"
    "int n = ...;\n"
    "dvar float+ x;\n"
    "maximize x;\n"
    "subject to { x <= n + f; }\n";
const char* kLabelModel =
    "{string} S = ...;\n"
    "float c[S] = ...;\n"
    "dvar boolean y[S];\n"
    "maximize sum(s in S) c[s] * y[s];\n"
    "subject to { }\n";
// Every pair (i, j) of S is read from g, so a pair missing from the data is found.
const char* kSquareModel =
    "{string} S = ...;\n"
    "float g[S][S] = ...;\n"
    "dvar float+ x;\n"
    "maximize x;\n"
    "subject to { forall(i in S, j in S) x <= g[i][j]; }\n";
const char* kTupleArrayModel =
    "tuple Item { int w; int v; }\n"
    "{int} I = ...;\n"
    "Item items[I] = ...;\n"
    "dvar boolean take[I];\n"
    "maximize sum(i in I) items[i].v * take[i];\n"
    "subject to { sum(i in I) items[i].w * take[i] <= 6; }\n";
// d is indexed by the range 1..3, so keys outside it are refused.
const char* kRangeModel =
    "range I = 1..3;\n"
    "int d[I] = ...;\n"
    "dvar int x[I];\n"
    "maximize sum(i in I) d[i] * x[i];\n"
    "subject to { forall(i in I) x[i] <= 1; }\n";
// S is a set of ints that the data may give as a range.
const char* kSetByRangeModel =
    "{int} S = ...;\n"
    "dvar float+ x[S];\n"
    "maximize sum(i in S) x[i];\n"
    "subject to { forall(i in S) x[i] <= 1; }\n";
// d read only where the tuple set P says, so its data may be sparse.
const char* kSparseModel =
    "{string} S = ...;\n"
    "{int} R = ...;\n"
    "float d[S][R] = ...;\n"
    "tuple pair { string s; int r; }\n"
    "{pair} P = ...;\n"
    "dvar float+ x[P];\n"
    "maximize sum(p in P) x[p];\n"
    "subject to { forall(p in P) x[p] <= d[p.s][p.r]; }\n";
// Rows keyed by the tuples of a set; every row is read.
const char* kTupleRowsModel =
    "tuple T { string n; int k; }\n"
    "{T} Ts = ...;\n"
    "range R = 1..2;\n"
    "float p[Ts][R] = ...;\n"
    "dvar float+ x[Ts][R];\n"
    "minimize sum(t in Ts, r in R) p[t][r] * x[t][r];\n"
    "subject to { forall(t in Ts, r in R) x[t][r] >= 1; }\n";
// Rows over a set and a range; the last index of b's row is read only by
// the model that reads every index.
const char* kShortRowModel =
    "{string} Items = ...;\n"
    "range r = 1..3;\n"
    "float cost[Items][r] = ...;\n"
    "dvar float+ x[Items][r];\n"
    "maximize sum(j in r) cost[\"a\"][j] * x[\"a\"][j] + sum(j in 1..2) cost[\"b\"][j] * x[\"b\"][j];\n"
    "subject to { forall(i in Items, j in r) x[i][j] <= 1; }\n";
// Same data shape as kShortRowModel, but every cost[i][j] is read, so the two-item row of "b" is
// read at index 3.
const char* kEveryIndexModel =
    "{string} Items = ...;\n"
    "range r = 1..3;\n"
    "float cost[Items][r] = ...;\n"
    "dvar float+ x[Items][r];\n"
    "maximize sum(i in Items, j in r) cost[i][j] * x[i][j];\n"
    "subject to { forall(i in Items, j in r) x[i][j] <= 1; }\n";
// v is 2 by 3; a short row fails the dimension check, and the ragged-row case expects that whole
// message.
const char* kMatrixModel =
    "float v[1..2][1..3] = ...;\n"
    "dvar float+ x;\n"
    "maximize x;\n"
    "subject to { forall(i in 1..2, j in 1..3) x <= v[i][j]; }\n";

// One refusal: the model, its data, and the fragments its message must hold.
struct Case {
  const char* what;
  const char* model;
  const char* data;
  std::vector<std::string> fragments;  // each in the message
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"tuple with a field too few",
       kTupleModel,
       "Items = {<\"a\", 1, 3.0>,\n  <\"p\", 1>};\n",
       {"'Items'", "<\"p\", 1> with 2 fields", "'P' has 3 fields (name, w, v)", "line 2 of the model",
        "line 1 of the data"}},
      {"tuple with a field too many",
       kTupleModel,
       "// items\nItems = {<\"a\", 1, 3.0>, <\"p\", 1, 5.0, 9>};\n",
       {"'Items'", "<\"p\", 1, 5.0, 9> with 4 fields", "line 2 of the model", "line 2 of the data"}},
      {"tuple field of the wrong type",
       kTupleModel,
       "Items = {<\"a\", 1.5, 3.0>};\n",
       {"'Items'", "field 'w' is 1.5", "declared int", "line 2 of the model", "line 1 of the data"}},
      {"list where a number is declared",
       kArrayModel,
       "c = [1, [2], 3];\n",
       {"'c'", "the list [2] at position [2]", "declared float", "line 1 of the model", "line 1 of the data"}},
      {"text where a number is declared",
       kArrayModel,
       "\n\nc = [1, \"two\", 3];\n",
       {"'c'", "the text \"two\" at position [2]", "must be a number", "line 1 of the model", "line 3 of the data"}},
      {"set element of the wrong type",
       kSetModel,
       "S = {\"a\", {1}, \"c\"};\n",
       {"'S'", "the element [1]", "declared {string}", "line 1 of the model", "line 1 of the data"}},
      {"list for a scalar int",
       kScalarModel,
       "f = 1;\nn = [5];\n",
       {"'n' is the list [5]", "declared int", "line 2 of the model", "line 2 of the data"}},
      {"text for a scalar int",
       kScalarModel,
       "f = 1;\nn = \"\";\n",
       {"'n' is the text \"\"", "declared int", "line 2 of the model", "line 2 of the data"}},
      {"fraction for an int",
       kScalarModel,
       "n = 2.5;\nf = 1;\n",
       {"'n' is 2.5", "an int cannot hold 2.5", "line 2 of the model", "line 1 of the data"}},
      {"key outside its set",
       kLabelModel,
       "S = {\"a\", \"b\"};\nc = #[\"a\": 1, \"z\": 3]#;\n",
       {"'c'", "'z' is not an element of its declared set 'S'", "line 2 of the model", "line 2 of the data"}},
      {"label of a flat label-value list outside its set",
       kLabelModel,
       "S = {\"a\", \"b\"};\nc = [\"a\", 1, \"z\", 2];\n",
       {"'c'", "'z' is not an element of its declared set 'S'", "line 2 of the model", "line 2 of the data"}},
      {"tuple array shorter than its index set",
       kTupleArrayModel,
       "I = {1, 2, 3};\nitems = [<2, 3>, <3, 4>];\n",
       {"'items' gives 2 tuples", "index set 'I' has 3 elements", "line 3 of the model", "line 2 of the data"}},
      {"key outside its range",
       kRangeModel,
       "d = #[1: 2, 2: 3, 4: 5]#;\n",
       {"'d'", "4 is not an element of its declared range 'I'", "line 2 of the model", "line 1 of the data"}},
      {"ragged row",
       kMatrixModel,
       "v = [[1, 2, 3],\n     [4, 5]];\n",
       {"Parameter 'v' data length 2 does not match declared dimension '1..3' of length 3 at dimension 2."}},
  };
  return table;
}

// Every case must end in a SemanticError whose message holds all its fragments.
TEST(DataTypes, DataThatDoesNotFitItsDeclarationIsRefusedWithItsLines) {
  for (const Case& c : cases()) {
    try {
      mavrek::OPLCompiler().compile_model(c.model, std::string(c.data), "scipy");
      ADD_FAILURE() << "compiled: " << c.what;
    } catch (const mavrek::Exception& e) {
      // The case name and the actual message are printed when the kind differs.
      EXPECT_STREQ(e.kind(), "SemanticError") << c.what << ": " << e.message();
      for (const std::string& fragment : c.fragments) EXPECT_THAT(e.message(), HasSubstr(fragment)) << c.what;
    }
  }
}

// Through a real solve on the HiGHS runtime, as mavrek_solve and the window
// run it: the user meets the generator's error, never the script's; data
// that fits (a whole number for a float, an int written 2.0) solves.
mavrek::Value solve_files(const std::string& model, const std::string& data) {
  namespace fs = std::filesystem;
  // A folder of this process's own: ctest runs the tests of this file in
  // parallel processes, each writing its model and data under one name.
  static const struct Folder {
    // The folder is made once per process and removed when the static object is destroyed at exit.
    fs::path path = ostrel::testing::make_temp_dir("data_types_test");
    ~Folder() {
      // The error_code form keeps a failed removal from throwing out of a destructor.
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } folder;
  const fs::path& dir = folder.path;
  // Each call overwrites m.mod and m.dat, so calls within one process must not overlap.
  std::ofstream(dir / "m.mod") << model;
  std::ofstream(dir / "m.dat") << data;
  // The model and data files are solved on the scipy target; the returned map is read below for
  // status and objective_value.
  return mavrek::solve((dir / "m.mod").string(), (dir / "m.dat").string(), "scipy");
}

TEST(DataTypes, ASolveOfDataThatDoesNotFitEndsInTheNamedError) {
  // Cases 0, 3, 5, 8 and 10 cover a tuple, an array item, a set element, a scalar and a flat label
  // list. Only the last fragment, the data line, is checked, so the solve must report the same
  // place as the compile.
  for (const Case& c : {cases()[0], cases()[3], cases()[5], cases()[8], cases()[10]}) {
    try {
      solve_files(c.model, c.data);
      ADD_FAILURE() << "solved: " << c.what;
    } catch (const mavrek::Exception& e) {
      EXPECT_STREQ(e.kind(), "SemanticError") << c.what << ": " << e.message();
      EXPECT_THAT(e.message(), HasSubstr(c.fragments.back())) << c.what;
    }
  }
  // Data that fits solves: n written as 2.0 is accepted as an int, and x <= n + f = 2 + 2 gives 4.
  const mavrek::Value fits = solve_files(kScalarModel, "f = 2;\nn = 2.0;\n");
  EXPECT_EQ(fits["status"].as_str(), "OPTIMAL");
  EXPECT_DOUBLE_EQ(fits["objective_value"].as_float(), 4.0);
}

// Data forms that fit, solved on the HiGHS runtime to their optimum, and
// near forms that do not, ending in the error that names the item (and, for
// data the model reads where it has no value, the place it is read).
TEST(DataTypes, DataFormsSolveToTheirOptimumOrEndInTheNamedError) {
  // One row: data that fits must solve to its optimum, and data that does not fit must end in a
  // SemanticError holding every fragment.
  struct Row {
    const char* what;
    const char* model;
    // true and false count as 1 and 0. In the first boolean row, f, g and k give 1 each and h
    // gives 0, so 3. In the next, the tuples add (1 + 0) + (0 + 2) = 3 and c = [0, 1] adds 8, so
    // 11. Zeros for int+ and float+ leave 0 + 0 + 1 = 1.
    const char* data;
    double optimum;                      // when no fragments
    std::vector<std::string> fragments;  // each in the error's message
  };
  // S = 1..4 gives four variables of at most 1, so 4. true..3 is 1, 2, 3 with bounds 11, 12, 13,
  // so 36; false..2 is 0, 1, 2, so 33; the untyped 2..3 gives 5. The sparse data is read only at
  // d["a"][1] = 5 and d["b"][2] = 7, so 12. Every x of the tuple rows sits at 1, so 10 + 20 + 30 +
  // 5 = 65. The short row sums 1 + 2 + 3 and 4 + 5, so 15.
  const std::vector<Row> rows = {
      {"range for a set of ints: its integers", kSetByRangeModel, "S = 1..4;\n", 4, {}},
      {"range from true for a set of ints: 1, 2, 3",
       "{int} S = ...;\ndvar float+ x[S];\nmaximize sum(i in S) x[i];\nsubject to { forall(i in S) x[i] <= 10 + i; }\n",
       "S = true..3;\n",
       36,
       {}},
      {"range from false for a set of ints: 0, 1, 2",
       "{int} S = ...;\ndvar float+ x[S];\nmaximize sum(i in S) x[i];\nsubject to { forall(i in S) x[i] <= 10 + i; }\n",
       "S = false..2;\n",
       33,
       {}},
      {"range for an untyped set: its integers",
       "set S = ...;\ndvar float+ x[S];\nmaximize sum(i in S) x[i];\nsubject to { forall(i in S) x[i] <= i; }\n",
       "S = 2..3;\n",
       5,
       {}},
      {"range for a set of texts",
       "{string} S = ...;\ndvar float+ x[S];\nmaximize sum(i in S) x[i];\nsubject to { forall(i in S) x[i] <= 1; }\n",
       "\nS = 1..4;\n",
       0,
       {"'S' is the range 1..4", "declared {string}", "line 1 of the model", "line 2 of the data"}},
      {"range for a set of tuples",
       "tuple T { int a; }\n{T} S = ...;\ndvar float+ x[S];\nmaximize sum(i in S) x[i];\n"
       "subject to { forall(i in S) x[i] <= 1; }\n",
       "S = 1..4;\n",
       0,
       {"'S' is the range 1..4", "declared {T}", "line 2 of the model", "line 1 of the data"}},
      {"range too long for a set of ints",
       kSetByRangeModel,
       "S = 1..200000000;\n",
       0,
       {"'S' (1..200000000) has 200000000 elements", "line 1 of the model", "line 1 of the data"}},
      {"range of fractions for a set of ints",
       kSetByRangeModel,
       "S = 1.5..4;\n",
       0,
       {"'S' holds the element 1.5", "declared {int}", "line 1 of the model", "line 1 of the data"}},
      {"tuple array given by keys",
       "{string} K = ...;\ntuple P { int a; int b; }\nP items[K] = ...;\ndvar float+ x[K];\n"
       "maximize sum(k in K) x[k];\nsubject to { forall(k in K) x[k] <= items[k].a; }\n",
       "K = {\"a\", \"b\"};\nitems = #[\"a\": <2, 3>, \"b\": <3, 4>]#;\n",
       0,
       {"'items' is an array of tuples: give its tuples as a list in the order of 'K' (declared on line 3 of the "
        "model, "
        "data on line 2 of the data)"}},
      {"nested map data with a label left out",
       kSparseModel,
       "S = {\"a\", \"b\"};\nR = {1, 2};\nP = {<\"a\", 1>, <\"b\", 2>};\n"
       "d = #[\"a\": #[1: 5]#, \"b\": #[2: 7]#]#;\n",
       12,
       {}},
      {"nested map data with a mistyped key, read where the model meant another",
       kSquareModel,
       "S = {\"a\", \"b\"};\ng = #[\"a\": #[\"a\": 1, \"b\": 2]#, \"b\": #[\"a\": 3, \"z\": 4]#]#;\n",
       0,
       {"The data gives no value for 'g'[\"b\"][\"b\"] (declared on line 2 of the model, data on line 2 of the data)"}},
      {"rows keyed by tuples, every tuple given",
       kTupleRowsModel,
       "Ts = {<\"a\", 1>, <\"b\", 2>};\np = #[<\"a\", 1>: [10, 20], <\"b\", 2>: [30, 5]]#;\n",
       65,
       {}},
      {"rows keyed by tuples, a tuple without a row and a key outside the set",
       kTupleRowsModel,
       "Ts = {<\"a\", 1>, <\"b\", 2>};\np = #[<\"a\", 1>: [10, 20], <\"c\", 2>: [30, 5]]#;\n",
       0,
       {"The data gives no value for 'p'[<\"b\", 2>][1] (declared on line 4 of the model, data on line 2 of the "
        "data)."}},
      {"rows keyed by tuples, one tuple given",
       kTupleRowsModel,
       "Ts = {<\"a\", 1>, <\"b\", 2>};\np = #[<\"a\", 1>: [10, 20]]#;\n",
       0,
       {"The data gives no value for 'p'[<\"b\", 2>][1] (declared on line 4 of the model, data on line 2 of the "
        "data)."}},
      {"a row shorter than its range covers its first indices",
       kShortRowModel,
       "Items = {\"a\", \"b\"};\ncost = #[\"a\": [1, 2, 3], \"b\": [4, 5]]#;\n",
       15,
       {}},
      {"a row shorter than its range, read past its end",
       kEveryIndexModel,
       "Items = {\"a\", \"b\"};\ncost = #[\"a\": [1, 2, 3], \"b\": [4, 5]]#;\n",
       0,
       {"The data gives no value for 'cost'[\"b\"][3] (declared on line 3 of the model, data on line 2 of the "
        "data)."}},
      {"nested map data without the range's last index",
       "{string} S = ...;\nrange T = 0..2;\nfloat d[S][T] = ...;\ndvar float x;\nmaximize x;\n"
       "subject to { forall(s in S, t in T) x <= d[s][t]; }\n",
       "S = {\"a\"};\nd = #[\"a\": #[0: 1, 1: 2]#]#;\n",
       0,
       {"The data gives no value for 'd'[\"a\"][2]"}},
      {"true and false for numbers",
       "int f = ...;\nfloat g = ...;\nint+ h = ...;\nfloat+ k = ...;\ndvar float+ x;\nmaximize x;\n"
       "subject to { x <= f + g + h + k; }\n",
       "f = true;\ng = true;\nh = false;\nk = true;\n",
       3,
       {}},
      {"true and false in an array and in tuple fields",
       "tuple T { int a; float b; }\n{T} P = ...;\nint+ c[1..2] = ...;\ndvar float+ x;\nmaximize x;\n"
       "subject to { x <= sum(p in P) (p.a + 2 * p.b) + 4 * c[1] + 8 * c[2]; }\n",
       "P = {<true, false>, <false, true>};\nc = [false, true];\n",
       11,
       {}},
      {"a boolean for a text",
       "string t = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= 1; }\n",
       "t = true;\n",
       0,
       {"'t' is true", "declared string", "line 1 of the model", "line 1 of the data"}},
      {"zero for int+ and float+",
       "int+ n = ...;\nfloat+ f = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= n + f + 1; }\n",
       "n = 0;\nf = 0.0;\n",
       1,
       {}},
  };
  // Rows run one after another through the single folder of solve_files.
  for (const Row& r : rows) {
    try {
      const mavrek::Value result = solve_files(r.model, r.data);
      // A row meant to fail that solves is a failure; continue skips the optimum checks meant for
      // fitting rows.
      if (!r.fragments.empty()) {
        ADD_FAILURE() << "solved: " << r.what;
        continue;
      }
      // status and objective_value come from the map the solve returns.
      EXPECT_EQ(result["status"].as_str(), "OPTIMAL") << r.what;
      EXPECT_DOUBLE_EQ(result["objective_value"].as_float(), r.optimum) << r.what;
    } catch (const mavrek::Exception& e) {
      // A row meant to fit that throws fails here, showing the error's kind and message.
      EXPECT_FALSE(r.fragments.empty()) << r.what << ": " << e.kind() << ": " << e.message();
      EXPECT_STREQ(e.kind(), "SemanticError") << r.what << ": " << e.message();
      // Where the model reads data that was never given, the message names the item with the exact
      // index read, such as 'g'["b"]["b"] when the data wrote "z" in its place.
      for (const std::string& fragment : r.fragments) EXPECT_THAT(e.message(), HasSubstr(fragment)) << r.what;
    }
  }
}

}  // namespace
