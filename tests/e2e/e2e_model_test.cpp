// Small OPL models solved end to end on the HiGHS runtime. Each expected
// status and optimum was computed once by brute-force enumeration of the same
// problem written in Python (tools/e2e_enumerate), never by this pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

#include "mavrek/core/opl_compiler.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* name;  // models/<name>.mod, and models/<name>.dat when has_data
  bool has_data;
  const char* status;
  double objective;  // checked only when status is OPTIMAL
};

const Case kCases[] = {
    {"range_from_zero", false, "OPTIMAL", 16.0},
    {"range_negative_start", false, "OPTIMAL", 3.0},
    {"range_negative_start_from_data", true, "OPTIMAL", 6.0},
    {"dependent_range_pairs", false, "OPTIMAL", 7.0},
    {"dependent_range_no_filter", false, "OPTIMAL", 4.0},
    {"dependent_range_from_zero", false, "OPTIMAL", 4.0},
    {"lag_filter_guard", false, "OPTIMAL", 19.0},
    {"string_set_inline_costs", false, "OPTIMAL", 6.0},
    {"knapsack_dat", true, "OPTIMAL", 15.0},
    {"nested_array_dat", true, "OPTIMAL", 12.0},
    {"range_from_zero_dat_array", true, "OPTIMAL", 9.0},
    {"explicit_range_from_zero_inline", false, "OPTIMAL", 13.0},
    {"label_map_dat", true, "OPTIMAL", 11.0},
    {"label_rows_dat", true, "OPTIMAL", 10.0},
    {"tuple_shortest_path", false, "OPTIMAL", 4.0},
    {"tuple_keyed_map_dat", true, "OPTIMAL", 5.0},
    {"tuple_indexed_list_dat", true, "OPTIMAL", 5.0},
    {"tuple_int_fields_dat", true, "OPTIMAL", 2.0},
    {"div_mod_filters", false, "OPTIMAL", 12.0},
    {"div_mod_negative", false, "OPTIMAL", 11.0},
    {"conditional_coefficient", false, "OPTIMAL", 12.0},
    {"objective_constant_minimize", false, "OPTIMAL", 4.0},
    {"not_equal_ints", false, "OPTIMAL", 5.0},
    {"not_equal_in_forall", false, "OPTIMAL", 6.0},
    {"bound_on_one_element_only", false, "OPTIMAL", 16.0},
    {"count_at_least", false, "OPTIMAL", 6.0},
    {"count_at_most", false, "OPTIMAL", 6.0},
    {"count_equalities_at_most", false, "OPTIMAL", 7.0},
    {"count_strict_and_fraction", false, "OPTIMAL", 6.0},
    {"count_exactly_with_filter", false, "OPTIMAL", 24.0},
    {"count_in_forall", false, "OPTIMAL", 12.0},
    {"reified_cardinality", false, "OPTIMAL", 1.0},
    {"reified_cardinality_fractional", false, "OPTIMAL", 3.0},
    {"bool_tied_ge", false, "OPTIMAL", 6.0},
    {"bool_tied_gt", false, "OPTIMAL", 5.0},
    {"bool_tied_eq_forced_zero", false, "OPTIMAL", 13.0},
    {"bool_tied_eq_forced_one", false, "OPTIMAL", -2.0},
    {"bool_tied_eq_at_bound", false, "OPTIMAL", 10.0},
    {"bool_tied_negated", false, "OPTIMAL", 6.0},
    {"bool_tied_in_forall", false, "OPTIMAL", 5.0},
    {"implies_eq_antecedent", false, "OPTIMAL", 14.0},
    {"implies_eq_consequent", false, "OPTIMAL", 33.0},
    {"implies_strict_antecedent", false, "OPTIMAL", 2.0},
    {"implies_strict_antecedent_gt", false, "OPTIMAL", 17.0},
    {"implies_ge_antecedent_at_threshold", false, "OPTIMAL", 18.0},
    {"implies_strict_consequent", false, "OPTIMAL", 7.0},
    {"implies_strict_consequent_relaxed", false, "OPTIMAL", 0.0},
    {"implies_lt_consequent", false, "OPTIMAL", 13.0},
    {"implies_and_consequent", false, "OPTIMAL", 20.0},
    {"implies_or_antecedent", false, "OPTIMAL", 14.0},
    {"implies_or_consequent", false, "OPTIMAL", -3.0},
    {"implies_not_antecedent", false, "OPTIMAL", 2.0},
    {"implies_not_eq_consequent", false, "OPTIMAL", 12.0},
    {"implies_bool_var", false, "OPTIMAL", 13.0},
    {"implies_infeasible", false, "INFEASIBLE", 0.0},
    {"implies_in_forall_filtered", false, "OPTIMAL", 5.0},
    {"implies_dependent_forall", false, "OPTIMAL", 5.0},
    {"infeasible_count", false, "INFEASIBLE", 0.0},
    {"unbounded_int", false, "UNBOUNDED", 0.0},
    {"unbounded_minimize_float", false, "UNBOUNDED", 0.0},
    {"float_lp_vertex", false, "OPTIMAL", 11.0},
    {"bigm_large_data_bound", true, "OPTIMAL", 2999990.0},
    {"bigm_implication_unbounded_above", false, "OPTIMAL", 500000.0},
    {"count_in_objective", false, "OPTIMAL", 1.0},
    {"sum_antecedent", false, "OPTIMAL", 3.0},
    {"bool_tied_sum", false, "OPTIMAL", 1.0},
    {"int_set_inline", false, "OPTIMAL", 31.0},
    {"int_set_dat_2d_from_zero", true, "OPTIMAL", 11.0},
    {"range_end_from_dat_expr", true, "OPTIMAL", 10.0},
    {"nested_forall_and_sum", false, "OPTIMAL", 12.0},
    {"nested_subscript", false, "OPTIMAL", 6.0},
    {"negation_and_division", false, "OPTIMAL", 4.0},
    {"minl_maxl_data", false, "OPTIMAL", 7.0},
    {"string_2d_dat_with_filter", true, "OPTIMAL", 11.0},
    {"implication_float_vars", false, "OPTIMAL", 10.0},
    {"tuple_field_coeff_dat_map", true, "OPTIMAL", 6.0},
    {"implies_count_consequent", false, "OPTIMAL", 2.0},
    {"count_scope_filter_uses_forall_iterator", false, "OPTIMAL", 4.0},
    {"two_counts_same_iterator_name", false, "OPTIMAL", 5.0},
    {"count_lag_guarded", false, "OPTIMAL", 6.0},
    {"count_bound_is_parameter", false, "OPTIMAL", 7.0},
    {"count_strictly_less", false, "OPTIMAL", 3.0},
    {"reified_count_upper", false, "OPTIMAL", 6.0},
    {"bool_tied_two_variables", false, "OPTIMAL", 3.0},
    {"negated_comparison_top_level", false, "OPTIMAL", 7.0},
    {"implies_and_antecedent", false, "OPTIMAL", 11.0},
    {"implies_not_and_antecedent", false, "OPTIMAL", 4.0},
    {"implies_eq_both_sides", false, "OPTIMAL", 17.0},
    {"implies_three_way_or", false, "OPTIMAL", 8.0},
    {"implies_true_literal", false, "OPTIMAL", 14.0},
    {"implies_forall_sum_consequent", false, "OPTIMAL", 2.0},
    {"negative_range", false, "OPTIMAL", 3.0},
    {"script_name_clashes", false, "OPTIMAL", 5.0},
    {"unusual_strings", false, "OPTIMAL", 7.0},
    {"three_d_dat", true, "OPTIMAL", 15.0},
    {"empty_range_sum", false, "OPTIMAL", 3.0},
    {"map_data_over_range", true, "OPTIMAL", 7.0},
    {"nested_map_dat", true, "OPTIMAL", 9.0},
    {"range_bound_parenthesised_and_div", false, "OPTIMAL", 10.0},
    {"fixed_charge", false, "OPTIMAL", 15.0},
    {"tuple_dvar_by_range", false, "OPTIMAL", 13.0},
    {"count_equals_variable_in_forall", false, "OPTIMAL", 6.0},
    {"comparison_in_arithmetic", false, "OPTIMAL", 7.0},
    {"reified_cardinality_in_forall", false, "OPTIMAL", 3.0},
    {"bool_tied_eq_float", false, "OPTIMAL", 12.5},
    {"sum_dependent_range", false, "OPTIMAL", 9.0},
    {"count_dependent_range", false, "OPTIMAL", 4.0},
    {"count_dependent_range_in_forall", false, "OPTIMAL", 6.0},
    {"forall_body_mixed", false, "OPTIMAL", 2.0},
    {"implication_tuple_forall", false, "OPTIMAL", 4.0},
    {"decimal_data", true, "OPTIMAL", 2.05},
    {"bounds_per_element_from_data", false, "OPTIMAL", 96.0},
    {"bounds_scaled_and_reversed", false, "OPTIMAL", 41.0},
    {"bounds_negative_and_equality", false, "OPTIMAL", 57.0},
    {"bounds_filtered_forall_not_collected", false, "OPTIMAL", 67.0},
    {"bounds_from_dat_param_in_implication", true, "OPTIMAL", 498.0},
    {"implication_consequent_large_bound", false, "OPTIMAL", 4910.0},
    {"tuple_array_over_int_set_dat", true, "OPTIMAL", 9.0},
    {"int_set_dat_order", true, "OPTIMAL", 10.0},
    {"range_bounds_from_data", true, "OPTIMAL", 14.0},
    {"map_over_range_from_zero", true, "OPTIMAL", 7.0},
    {"data_filter_and_inline_2d", false, "OPTIMAL", 8.0},
    {"field_in_subscript", false, "OPTIMAL", 8.0},
    {"tuple_literal_subscript", false, "OPTIMAL", 4.0},
    {"comments_and_constant_objective", false, "OPTIMAL", 0.0},
    {"set_of_tuples_dat_float_field", true, "OPTIMAL", 4.75},
    {"infeasible_by_integrality", false, "INFEASIBLE", 0.0},
    {"unbounded_integer_ray", false, "UNBOUNDED", 0.0},
    {"infeasible_with_free_direction", false, "INFEASIBLE", 0.0},
    {"infeasible_booleans_by_implications", false, "OPTIMAL", 1.0},
    {"not_equal_continuous", false, "OPTIMAL", 3.5},
    {"not_equal_fractional_coefficient", false, "OPTIMAL", 2.0},
    {"not_equal_fractional_data", false, "OPTIMAL", 2.0},
    {"sign_types_default_bounds", false, "OPTIMAL", -6.0},
    {"sqrt_and_conditional_rhs", false, "OPTIMAL", 9.0},
    {"constant_count_as_bound", false, "OPTIMAL", 3.0},
    {"data_numbers_forms", true, "OPTIMAL", 100.001},
    {"dat_strings_with_punctuation", true, "OPTIMAL", 7.0},
    {"forall_tuple_filter_int_field", false, "OPTIMAL", 5.0},
    {"string_set_2d_dvar_dat_order", true, "OPTIMAL", 16.0},
    {"same_count_twice", false, "OPTIMAL", 7.0},
    {"same_count_in_two_foralls", false, "OPTIMAL", 11.0},
    {"count_compares_to_forall_var", false, "OPTIMAL", 6.0},
    {"count_in_antecedent", false, "OPTIMAL", 2.0},
    {"count_in_implication_in_forall", false, "OPTIMAL", 3.0},
    {"bool_tied_pairs_dependent", false, "OPTIMAL", 9.0},
    {"same_antecedent_twice", false, "OPTIMAL", 12.0},
    {"tie_ne_true", false, "OPTIMAL", 6.0},
    {"tie_and", false, "OPTIMAL", 8.0},
    {"tie_or", false, "OPTIMAL", 10.0},
    {"tie_not", false, "OPTIMAL", 6.0},
    {"arith_ne_true", false, "OPTIMAL", 6.0},
    {"arith_not", false, "OPTIMAL", 6.0},
    {"count_ne_true", false, "OPTIMAL", 7.0},
    {"count_eq_false", false, "OPTIMAL", 7.0},
    {"impl_antecedent_eq_false", false, "OPTIMAL", -3.0},
    {"impl_antecedent_and_eq_false", false, "OPTIMAL", 12.0},
    {"impl_consequent_ne_true", false, "OPTIMAL", 7.0},
    {"impl_consequent_or_eq_false", false, "OPTIMAL", 13.0},
    {"impl_not_not", false, "OPTIMAL", 8.0},
    {"impl_nested_and_or", false, "OPTIMAL", 9.0},
    {"impl_consequent_implied_by_bool_literal_false", false, "OPTIMAL", 6.0},
    {"disjunctive_scheduling", true, "OPTIMAL", 6.0},
    {"facility_location_dat", true, "OPTIMAL", 14.0},
    {"conflict_knapsack_tuple_dat", true, "OPTIMAL", 14.0},
    {"implication_constant_antecedent", false, "OPTIMAL", 12.0},
    {"filter_logic_and_conditional_bound", false, "OPTIMAL", 9.0},
    {"int_key_map_over_int_set", true, "OPTIMAL", 5.0},
    {"cmp_equiv_cmp", false, "OPTIMAL", 3.0},
    {"cmp_xor_cmp", false, "OPTIMAL", 8.0},
    {"data_only_counts_and_ties", false, "OPTIMAL", 9.0},
    {"empty_filtered_sum_row", false, "OPTIMAL", 5.0},
    {"empty_dependent_sum_row", false, "OPTIMAL", 5.0},
    {"empty_count_in_forall", false, "OPTIMAL", 4.0},
    {"empty_sum_in_consequent", false, "OPTIMAL", 0.0},
    {"reified_count_int_left", false, "OPTIMAL", 4.0},
    {"reified_count_float_left", false, "OPTIMAL", 0.0},
    {"count_equal_fraction_infeasible", false, "INFEASIBLE", 0.0},
    {"two_tuple_types_same_fields", false, "OPTIMAL", 8.0},
    {"two_tuple_types_dat", true, "OPTIMAL", 8.0},
    {"strict_int_constraints", false, "OPTIMAL", 0.0},
    {"coefficient_forms", false, "OPTIMAL", 37.5},
    {"string_literal_indexes_in_logic", true, "OPTIMAL", 5.0},
    {"tuple_by_range_rows_map_dat", true, "OPTIMAL", 50.0},
    {"tuple_by_range_nested_list_dat", true, "OPTIMAL", 50.0},
    {"filter_data_sum", false, "OPTIMAL", 8.0},
    {"filter_data_prefix_sum", false, "OPTIMAL", 6.0},
    {"conditional_data_sum", false, "OPTIMAL", 9.0},
    {"filter_data_count", false, "OPTIMAL", 8.0},
    {"rhs_data_sum", false, "OPTIMAL", 9.0},
    {"objective_data_comparison_coefficient", false, "OPTIMAL", 7.5},
    {"filter_short_circuit_lookahead", false, "OPTIMAL", 6.0},
    {"filter_conditional_and_mod", false, "OPTIMAL", 10.0},
    {"range_bound_expressions", false, "OPTIMAL", 6.0},
    {"two_counts_same_range_different_filters", false, "OPTIMAL", 7.0},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, SolvesToTheEnumeratedOptimum) {
  const Case& c = GetParam();
  const fs::path dir = OSTREL_E2E_MODELS_DIR;
  const std::string mod = (dir / (std::string(c.name) + ".mod")).string();
  const std::string dat = c.has_data ? (dir / (std::string(c.name) + ".dat")).string() : std::string();
  mavrek::Value r;
  try {
    r = mavrek::solve(mod, dat, "scipy");
  } catch (const mavrek::Exception& e) {
    FAIL() << c.name << ": " << e.display();
  }
  ASSERT_EQ(r["status"].as_str(), c.status) << c.name;
  if (std::string(c.status) == "OPTIMAL") {
    const double got = r["objective_value"].as_float();
    EXPECT_NEAR(got, c.objective, 1e-6 * std::max(1.0, std::fabs(c.objective))) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
