// Indexed names and sums: subscript texts, the data access forms, sum
// aggregations and sums of comparisons (their blocks, reuse and scope), and
// models that run on the HiGHS runtime.
#include <gtest/gtest.h>

#include "milp_emitter/ast_build.h"
#include "milp_emitter/generator_test_util.h"

namespace milp_emitter::testing {
namespace {

using namespace ast;

// A generator over `decls` with `vars` known as decision variables.
struct Fixture {
  // The generator under test, built over a model of the given declarations with objective minimize
  // 0 and no constraints, so only declarations, data and registered variables shape the texts it
  // translates.
  GurobiCodeGenerator gen;
  Fixture(std::vector<Value> decls, Value data = Value::map(), std::vector<std::string> vars = {})
      : gen(model(std::move(decls), minimize(num(0)), {}), data) {
    // Each name maps to itself in gurobi_var_map, so the generator treats it as a decision
    // variable and keeps its name in the texts it writes.
    for (const auto& v : vars) gen.gurobi_var_map[v] = v;
  }
  // Returns the translated text of one node; any lines the translation writes are appended to
  // gen.gurobi_code_lines, which lines_written can capture.
  std::string expr(const Value& node, IteratorMap its = {}) { return gen._traverse_expression(node, its); }
};

// Maps the iterators i and j to themselves, so subscripts naming them come out as the bare names,
// as in "x[i]" and "x[(i, j)]".
const IteratorMap kIJ{{"i", "i"}, {"j", "j"}};

// Each case's expected text is wrapped as "x[...]"; for example a "+" of i and the index literal 1
// gives "x[(i + 1)]", with no offset applied because x is a registered variable.
TEST(IndexExpr, SubscriptTexts) {
  Fixture f({}, Value::map(), {"x"});
  struct Case {
    Value dim;
    std::string want;
  };
  // A parenthesised node adds its own parentheses around the binary's, a one-element tuple keeps
  // its trailing comma, and a node of unknown type falls back to its value, then to its name.
  const std::vector<Case> cases = {
      {ref("i"), "i"},
      {node("number_literal_index", {{"value", 3}}), "3"},
      {str("a"), "'a'"},
      {bin("+", ref("i"), node("number_literal_index", {{"value", 1}})), "(i + 1)"},
      {bin("*", bin("+", ref("i"), num(1)), num(2)), "((i + 1) * 2)"},
      {node("uminus", {{"value", num(1)}}), "-(1)"},
      {paren(bin("-", ref("i"), num(1))), "((i - 1))"},
      {node("tuple_literal", {{"elements", Value::list({1})}}), "(1,)"},
      {node("tuple_literal"), "()"},
      {node("tuple_literal", {{"elements", Value::list({truth(false), "a", nm("i")})}}), "(False, 'a', i)"},
      {node("mystery", {{"value", 7}, {"name", "q"}}), "7"},
      {node("mystery", {{"name", "q"}}), "q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.expr(ix("x", {c.dim}), kIJ), "x[" + c.want + "]") << c.dim.repr();
  }
  // The inner catch checks the exact message and rethrows, so EXPECT_THROW still sees the
  // ValueError; an unknown node with neither value nor name is refused.
  EXPECT_THROW(
      {
        try {
          f.expr(ix("x", {node("mystery")}));
        } catch (const mavrek::ValueError& e) {
          EXPECT_STREQ(e.what(), "Unsupported index expr type: mystery");
          throw;
        }
      },
      mavrek::ValueError);
}

TEST(IndexExpr, NestedSubscriptIsTranslatedAsAnExpression) {
  // x[succ[i]]: the inner subscripted data item is translated, not reduced
  // to its name.
  Fixture f({param_ix("succ", {dim_range(1, 3)}, Value::list({2, 3, 1}))},
            Value::map({{"succ", Value::list({2, 3, 1})}}), {"x"});
  // succ is declared over 1..3, so its subscript is read from zero as "((i) - 1)", while the outer
  // x, a variable, keeps the inner text whole.
  EXPECT_EQ(f.expr(ix("x", {ix("succ", {ref("i")})}), kIJ), "x[succ[((i) - 1)]]");
}

TEST(IndexedName, Forms) {
  const Value tuple_decls =
      Value::list({node("tuple_type", {{"name", "T"}, {"fields", Value::list()}}),
                   node("set_of_tuples", {{"name", "Arcs"}, {"tuple_type", "T"}}),
                   node("parameter_external_indexed", {{"name", "p"}, {"dimensions", Value::list({dim_set("Arcs")})}}),
                   dvar_ix("y", "float", {dim_set("Arcs")})});
  Fixture f(tuple_decls.items(), Value::map(), {"y"});
  // As a subscript of p, this tuple (1, 2) yields a choice made when the script runs: the dict key
  // (1, 2), or nested list positions each read from zero.
  const Value tup12 = node("tuple_literal", {{"elements", Value::list({1, 2})}});
  // Tuple-indexed names: the name subscript is the key, a tuple literal the
  // conditional key; only the first subscript counts; form 1 wins over the
  // decision-variable form.
  EXPECT_EQ(f.expr(ix("p", {ref("t")}), {{"t", "t"}}), "p[t]");
  EXPECT_EQ(f.expr(ix("p", {nm("t")}), {{"t", "t"}}), "p[t]");
  // With two subscripts only the first is used, so k is dropped from the text.
  EXPECT_EQ(f.expr(ix("p", {ref("t"), ref("k")})), "p[t]");
  EXPECT_EQ(f.expr(ix("p", {tup12})), "(p[(1, 2)] if isinstance(p, dict) else p[((1) - 1)][((2) - 1)])");
  EXPECT_EQ(f.expr(ix("p", {node("tuple_literal", {{"elements", Value::list({1})}})})),
            "(p[(1,)] if isinstance(p, dict) else p[((1) - 1)])");
  // y is both a registered variable and declared over a tuple set; the result is the plain key
  // "y[a]".
  EXPECT_EQ(f.expr(ix("y", {ref("a")})), "y[a]");
}

TEST(IndexedName, DecisionVariablesAndTupleArrays) {
  Fixture f({node("tuple_array", {{"name", "a"}})}, Value::map(), {"x"});
  EXPECT_EQ(f.expr(ix("x", {ref("i")}), kIJ), "x[i]");
  // Two subscripts of a variable are joined into one tuple key; the tuple_array a chains its
  // subscripts instead, with no offset.
  EXPECT_EQ(f.expr(ix("x", {ref("i"), ref("j")}), kIJ), "x[(i, j)]");
  EXPECT_EQ(f.expr(ix("x", {ref("i"), ref("j"), ref("k")})), "x[(i, j, k)]");
  EXPECT_EQ(f.expr(ix("a", {ref("i"), ref("j")})), "a[i][j]");
}

TEST(IndexedName, DataForms) {
  struct Case {
    std::string what;
    Value dims_decl;  // list of declaration dimensions
    Value data;       // data item (none: absent)
    bool dict_param;
    std::vector<Value> subs;
    std::string want;
  };
  // Dimensions over the set S and then the range 1..3: the set subscript goes through S_index, the
  // range one is shifted by 1.
  const Value S_R = Value::list({dim_set("S"), dim_range(1, 3)});
  // Keys mixing a tuple (1, 2) and a plain 3, which leads the generator to write the three-way
  // runtime test in the "tuple keys" case.
  const Value tuple_keyed = Value::map({{Value::tuple({1, 2}), 5}, {3, 4}});
  const std::vector<Case> cases = {
      {"list over a set and a range", S_R, Value::list(), false, {ref("i"), ref("j")}, "p[S_index[i]][((j) - 1)]"},
      {"map param over a set",
       Value::list({dim_set("S")}),
       Value(),
       true,
       {ref("i")},
       "(p[i] if isinstance(p, dict) else p[S_index[i]])"},
      {"map data over a range",
       Value::list({dim_range(1, 3)}),
       Value::map({{1, 2.0}}),
       false,
       {ref("i")},
       "(p[i] if isinstance(p, dict) else p[((i) - 1)])"},
      {"map param over a set and a range",
       S_R,
       Value(),
       true,
       {ref("i"), ref("j")},
       "(p[(i, j)] if isinstance(p, dict) and ((i, j)) in p else (p[i][((j) - 1)] if isinstance(p, dict) and i in p "
       "and isinstance(p[i], (list,tuple)) else p[S_index[i]][((j) - 1)]))"},
      {"tuple keys, one subscript",
       Value::list({dim_range(1, 3)}),
       tuple_keyed,
       false,
       {ref("i")},
       "(p[(i)] if isinstance(p, dict) and ((i)) in p else (p[i][((i) - 1)] if isinstance(p, dict) and i in p and "
       "isinstance(p[i], (list,tuple)) else p[((i) - 1)]))"},
      {"tuple literal subscript",
       S_R,
       Value::list(),
       false,
       {node("tuple_literal", {{"elements", Value::list({nm("i"), nm("j")})}})},
       "p[S_index[i]][((j) - 1)]"},
      {"beyond the declared dimensions",
       Value::list({dim_set("S")}),
       Value::list(),
       false,
       {ref("i"), ref("j")},
       "p[S_index[i]][((j) - 1)]"},
      // A list over a range that does not start at 1 is read from its start.
      {"range from 0", Value::list({dim_range(0, 2)}), Value::list({5, 6, 7}), false, {ref("i")}, "p[((i) - 0)]"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh generator, so marks such as dict_params do not leak into the next
    // case.
    std::vector<Value> decls = {param_ix("p", c.dims_decl.items(), Value::list())};
    Value data = Value::map();
    if (!c.data.is_none()) data.set_item("p", c.data);
    Fixture f(decls, data);
    // Putting p in dict_params makes the generator allow, in the text it writes, for p being a
    // dict when the script runs, even without map data.
    if (c.dict_param) f.gen.dict_params.insert("p");
    EXPECT_EQ(f.expr(ix("p", c.subs), kIJ), c.want) << c.what;
  }
  // A map-valued item without subscripts, or a tuple-indexed name without
  // one, is an index error of the generator's own kind.
  Fixture no_subscript({param_ix("p", {dim_range(1, 3)}, Value::list())}, Value::map({{"p", Value::map({{1, 2}})}}));
  // The data item is a map, so reading p with no subscript has no key to use and raises
  // IndexError.
  EXPECT_THROW(no_subscript.expr(ix("p", {})), mavrek::IndexError);
  // Undeclared, not a variable, no data: plain list positions from 1.
  Fixture bare({});
  // q is not declared, not registered and has no data, so each subscript becomes a list position
  // from 1: "((i) - 1)" and "((j) - 1)".
  EXPECT_EQ(bare.expr(ix("q", {ref("i"), ref("j")}), kIJ), "q[((i) - 1)][((j) - 1)]");
  // A named range dimension counts from the range's declared start.
  Fixture named({range_decl("R", num(0), num(3)), param_ix("p", {dim_named_range("R")}, Value::list())});
  // R starts at 0, so the offset subtracted is 0, not 1.
  EXPECT_EQ(named.expr(ix("p", {ref("r")}), {{"r", "r"}}), "p[((r) - 0)]");
}

TEST(IndexedName, TupleIndexedTest) {
  const std::vector<Value> decls = {node("set_of_tuples_external", {{"name", "A"}}), node("typed_set", {{"name", "S"}}),
                                    node("set_of_tuples", {{"name", "S2"}})};
  Fixture f(decls);
  // Only a single dimension naming a declared set_of_tuples or set_of_tuples_external counts;
  // none, two dimensions, a range, an undeclared set and a typed_set all give false.
  EXPECT_FALSE(f.gen._is_tuple_indexed(Value()));
  EXPECT_TRUE(f.gen._is_tuple_indexed(dvar_ix("x", "float", {dim_set("A")})));
  EXPECT_TRUE(f.gen._is_tuple_indexed(dvar_ix("x", "float", {dim_set("S2")})));
  EXPECT_FALSE(f.gen._is_tuple_indexed(dvar_ix("x", "float", {dim_set("A"), dim_set("A")})));
  EXPECT_FALSE(f.gen._is_tuple_indexed(dvar_ix("x", "float", {dim_range(1, 2)})));
  EXPECT_FALSE(f.gen._is_tuple_indexed(dvar_ix("x", "float", {dim_set("Nope")})));
  EXPECT_FALSE(f.gen._is_tuple_indexed(dvar_ix("x", "float", {dim_set("S")})));
}

TEST(ComparisonSummands, UnwrapAndRecognise) {
  const Value c = bin(">=", nm("x"), num(2));
  // All three paren layers are stripped and the very same node is returned (checked with is, not
  // equality).
  EXPECT_TRUE(GurobiCodeGenerator::_unwrap_paren(paren(paren(paren(c)))).is(c));
  // An empty paren node unwraps to none, and a plain text value passes through unchanged.
  EXPECT_TRUE(GurobiCodeGenerator::_unwrap_paren(node("parenthesized_expression")).is_none());
  EXPECT_EQ(GurobiCodeGenerator::_unwrap_paren(Value("s")), Value("s"));
  for (const char* op : {">=", "<=", "==", ">", "<"}) {
    EXPECT_TRUE(GurobiCodeGenerator::_is_comparison(bin(op, nm("x"), num(1)))) << op;
    // Each of the five orderings and equality is recognised in both the bin and the con node
    // forms.
    EXPECT_TRUE(GurobiCodeGenerator::_is_comparison(con(op, nm("x"), num(1)))) << op;
  }
  EXPECT_FALSE(GurobiCodeGenerator::_is_comparison(bin("!=", nm("x"), num(1))));
  EXPECT_FALSE(GurobiCodeGenerator::_is_comparison(bin("+", nm("x"), num(1))));
  // _is_comparison does not unwrap: a comparison inside parentheses is not recognised.
  EXPECT_FALSE(GurobiCodeGenerator::_is_comparison(paren(c)));
  EXPECT_FALSE(GurobiCodeGenerator::_is_comparison(Value::list()));
}

// ---- plain sums ----

TEST(Sum, PlainTexts) {
  // n is a parameter, so range bounds keep its name and the inclusive upper bound becomes "n + 1"
  // in Python's range.
  Fixture f({range_decl("R", num(1), nm("n")), typed_set("I", {1, 2}), param("n", 3)}, Value::map(), {"x"});
  EXPECT_EQ(f.expr(sum({it("i", rng(num(1), nm("n")))}, ix("x", {ref("i")}))),
            "gp.quicksum(x[i] for i in range(1, n + 1))");
  // A second iterator whose range starts at i becomes a nested for clause, and the filter becomes
  // a trailing if clause.
  EXPECT_EQ(f.expr(sum({it("i", named_set("I")), it("j", rng(nm("i"), nm("n")))}, ix("x", {ref("i")}),
                       bin("!=", nm("i"), nm("j")))),
            "gp.quicksum(x[i] for i in I for j in range(i, n + 1) if (i != j))");
  EXPECT_EQ(f.expr(sum({it("r", named_range("R"))}, paren(ix("x", {ref("r")})))),
            "gp.quicksum((x[r]) for r in range(1, n + 1))");
  EXPECT_EQ(f.expr(sum({it("r", named_range("I"))}, ix("x", {ref("r")}))), "gp.quicksum(x[r] for r in I)");
  struct Bad {
    Value range;
    std::string message;
  };
  // Each bad range must raise ValueError with exactly this message; ADD_FAILURE runs only when
  // nothing was thrown.
  for (const Bad& b : std::vector<Bad>{{named_range("Q"), "Range or set 'Q' not found in declarations."},
                                       {named_set("Q"), "Set 'Q' not found in declarations."},
                                       {node("weird"), "Unsupported range type for sum: weird"}}) {
    try {
      f.expr(sum({it("i", b.range)}, ix("x", {ref("i")})));
      ADD_FAILURE() << b.message;
    } catch (const mavrek::ValueError& e) {
      EXPECT_EQ(e.message(), b.message);
    }
  }
}

TEST(Sum, RestoresOpenLoopsAfterSuccessAndFailure) {
  Fixture f({}, Value::map(), {"x"});
  EXPECT_EQ(f.expr(sum({it("i", rng(1, 2))}, ix("x", {ref("i")}))), "gp.quicksum(x[i] for i in range(1, 2 + 1))");
  // After a successful sum the stack of open iterator ranges exists and is empty again.
  ASSERT_TRUE(f.gen._active_iterator_ranges.has_value());
  EXPECT_TRUE(f.gen._active_iterator_ranges->empty());
  // The summand names an undeclared item and throws, yet no iterator stays open afterwards.
  EXPECT_THROW(f.expr(sum({it("i", rng(1, 2))}, nm("undeclared"))), mavrek::ValueError);
  EXPECT_TRUE(f.gen._active_iterator_ranges->empty());
}

// ---- sums of comparisons ----

TEST(SumOfComparisons, UnscopedBlockMatchesTheWorkedExample) {
  Fixture f({dvar_ix("x", "float+", {dim_range(1, 3)})}, Value::map(), {"x"});
  std::string text;
  auto lines = lines_written(
      f.gen, [&] { text = f.expr(sum({it("i", rng(1, 3))}, paren(bin(">=", ix("x", {ref("i")}), num(2))))); });
  EXPECT_EQ(text, "gp.quicksum(_cmp_sum_list_1)");
  // Eight lines in all; lines[5], the other half of the reification, is not checked here.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons");
  EXPECT_EQ(lines[1], "for i in range(1, 3 + 1):");
  EXPECT_EQ(lines[2], "    cmp_aux_1_i = model.addVar(vtype=GRB.BINARY)  # reified (x[i] >= 2)");
  EXPECT_EQ(lines[3], "    # Reify (x[i] >= 2) -> cmp_aux_1_i with M=1000000.0");
  // Big-M form with M = 1e6: when cmp_aux_1_i is 1 the constraint is x[i] - 2 >= 0; when it is 0
  // the right side drops to -1e6 and the constraint is relaxed.
  EXPECT_EQ(lines[4],
            "    model.addConstr(x[i] - 2 >= 0 - 1000000.0 * (1 - cmp_aux_1_i), name='aux_reify_ge1_cmp_aux_1_i' )");
  EXPECT_EQ(lines[6], "    _cmp_sum_list_1.append(cmp_aux_1_i)");
  EXPECT_EQ(lines[7], "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms");
  // The block indents its loop body and must return the indent level to 0.
  EXPECT_EQ(f.gen.indent_level, 0);
  // The same node again: no lines, same text; the record is complete.
  EXPECT_TRUE(lines_written(f.gen, [&] { (void)text; }).empty());
  // The record kept for the sum node names the length variable that the last line of the block
  // assigns.
  auto meta = f.gen._comparison_sum_meta->begin()->second;
  EXPECT_EQ(meta->len_var, "_cmp_sum_list_1_len");
}

TEST(SumOfComparisons, ScopedBlockInsideAnEnclosingSum) {
  Fixture f({}, Value::map(), {"x"});
  const Value inner = sum({it("i", rng(1, 3))}, bin(">=", ix("x", {ref("i"), ref("j")}), num(2)));
  std::string text;
  auto lines = lines_written(f.gen, [&] { text = f.expr(sum({it("j", rng(1, 2))}, inner)); });
  // Inside an enclosing sum, the list becomes a dict keyed by the tuple of outer iterator values
  // (j,), and each outer quicksum reads its own entry.
  EXPECT_EQ(text, "gp.quicksum(gp.quicksum(_cmp_sum_list_1[(j,)]) for j in range(1, 2 + 1))");
  const std::vector<std::string> head = {
      "_cmp_sum_list_1 = {}  # scoped auxiliaries for sum of comparisons",
      "_cmp_sum_list_1_len = {}",
      "for j in range(1, 2 + 1):",
      "    _cmp_sum_list_1[(j,)] = []",
      "    for i in range(1, 3 + 1):",
      "        cmp_aux_1_i = model.addVar(vtype=GRB.BINARY)  # reified (x[(i, j)] >= 2)"};
  // The fixed head, then at least the inner append and the outer length line; the middle lines are
  // not checked.
  ASSERT_GE(lines.size(), head.size() + 2);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), head);
  EXPECT_EQ(lines[lines.size() - 2], "        _cmp_sum_list_1[(j,)].append(cmp_aux_1_i)");
  EXPECT_EQ(lines.back(),
            "    _cmp_sum_list_1_len[(j,)] = len(_cmp_sum_list_1[(j,)])  # cardinality of comparison terms");
}

TEST(SumOfComparisons, FilterAndSeveralIterators) {
  Fixture f({}, Value::map(), {"x"});
  auto lines = lines_written(f.gen, [&] {
    f.expr(sum({it("i", rng(1, 2)), it("j", rng(1, 2))}, bin(">=", ix("x", {ref("i"), ref("j")}), num(1)),
               bin("!=", nm("i"), nm("j"))));
  });
  // Two iterators make the loop use itertools.product, so the import is written right after the
  // list line.
  EXPECT_EQ(lines[1], "import itertools  # needed for multi-index forall");
  EXPECT_EQ(lines[2], "for i, j in itertools.product(range(1, 2 + 1), range(1, 2 + 1)):");
  EXPECT_EQ(lines[3], "    if (i != j):");
  // The auxiliary variable's name carries both iterators, and it sits one level deeper because of
  // the filter's if.
  EXPECT_EQ(lines[4], "        cmp_aux_1_i_j = model.addVar(vtype=GRB.BINARY)  # reified (x[(i, j)] >= 1)");
  EXPECT_EQ(lines.back(), "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms");
  // A "!=" summand is no count.
  EXPECT_EQ(f.expr(sum({it("i", rng(1, 2))}, bin("!=", ix("x", {ref("i")}), num(1)))),
            "gp.quicksum((x[i] != 1) for i in range(1, 2 + 1))");
}

TEST(SumOfComparisons, ReuseByStructureNeedsTheSameRangesAndScope) {
  Fixture f({}, Value::map(), {"x"});
  // Builds a fresh, structurally equal sum node on each call, so reuse is found by structure, not
  // by node identity.
  auto counted = [](std::int64_t hi) { return sum({it("i", rng(1, hi))}, bin(">=", ix("x", {ref("i")}), num(2))); };
  EXPECT_EQ(f.expr(counted(3)), "gp.quicksum(_cmp_sum_list_1)");
  const std::size_t after_first = f.gen.gurobi_code_lines.size();
  // An equal sum: no lines, the first list, and no record of its own.
  const Value twin = counted(3);
  EXPECT_EQ(f.expr(twin), "gp.quicksum(_cmp_sum_list_1)");
  EXPECT_EQ(f.gen.gurobi_code_lines.size(), after_first);
  // The twin gets no record of its own, but _find_comparison_sum_record with an empty scope still
  // finds the first sum's record.
  EXPECT_FALSE(f.gen._comparison_sum_meta->count(twin));
  ASSERT_TRUE(f.gen._find_comparison_sum_record(twin, {}));
  // Same names and comparison over another range: a list of its own.
  EXPECT_EQ(f.expr(counted(5)), "gp.quicksum(_cmp_sum_list_2)");
  // A different upper bound is a different structure: the counter reaches 2 and a second list is
  // written.
  EXPECT_EQ(*f.gen._sum_cmp_counter, 2);
}

TEST(SumOfComparisons, StructuralKeyWritesNothing) {
  Fixture f({dvar("y", "float")}, Value::map(), {"x", "y"});
  // A side holding a comparison used as a value writes its binary only once,
  // inside the block, and the counter is not advanced by the key.
  const Value s =
      sum({it("i", rng(1, 2))}, bin(">=", bin("+", ix("x", {ref("i")}), paren(bin(">=", nm("y"), num(1)))), num(2)));
  auto lines = lines_written(f.gen, [&] { f.expr(s); });
  int made = 0;
  for (const auto& l : lines)
    if (l.find("_cmp_expr_1 = model.addVar") != std::string::npos) ++made;
  // Building the reuse key for the sum did not write a second copy of that binary.
  EXPECT_EQ(made, 1);
  // The block's list line still comes first, so the inner binary is written only inside the block.
  EXPECT_EQ(lines[0], "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons");
  EXPECT_EQ(*f.gen._comparison_expr_counter, 1);
}

TEST(SumOfComparisons, FailureInsideTheBlockRollsBack) {
  Fixture f({}, Value::map(), {"x"});
  const std::size_t before = f.gen.gurobi_code_lines.size();
  // The comparison's right side is undeclared, so the translation throws while the block is being
  // written.
  EXPECT_THROW(f.expr(sum({it("i", rng(1, 3))}, bin(">=", ix("x", {ref("i")}), nm("undeclared")))), mavrek::ValueError);
  // The lines already written are removed, the indent is restored and no counter or record
  // survives, so a later sum starts again at _cmp_sum_list_1.
  EXPECT_EQ(f.gen.gurobi_code_lines.size(), before);
  EXPECT_EQ(f.gen.indent_level, 0);
  EXPECT_FALSE(f.gen._sum_cmp_counter.value_or(0));
  EXPECT_TRUE(!f.gen._comparison_sum_meta || f.gen._comparison_sum_meta->empty());
  // Rollback also closes the iterator ranges opened for the block.
  EXPECT_TRUE(f.gen._active_iterator_ranges->empty());
}

}  // namespace
}  // namespace milp_emitter::testing
