// The texts a finished solve shows, and those of its explanation.
#include "ostrel_studio/solve/solve_results.h"

#include <gtest/gtest.h>

using namespace ostrel::studio;
using mavrek::Value;
using Pieces = std::vector<std::string>;

namespace {

std::string joined(const Pieces& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

// The shape the core's solve returns for an optimal model.
Value optimal() {
  return Value::map({{"solution", Value::map({{"x", 3}, {"y", 2.5}, {"z", Value::tuple({1, "a"})}})},
                     {"objective_value", 12.0},
                     {"status", "OPTIMAL"},
                     {"stats", Value::map({{"MIPGap", Value()}, {"Runtime", 0.01}})},
                     {"message", "Solved by the HiGHS runtime"}});
}

}  // namespace

TEST(SolveResults, TranscriptText) {
  EXPECT_EQ(solve_result_text(optimal(), "scipy", "gurobi"),
            joined(Pieces{"\nSolver: scipy\n", "\nStatus: OPTIMAL\n", "Objective: 12.0\n", "Solution:\n", "  x: 3\n",
                          "  y: 2.5\n", "  z: (1, 'a')\n", "\nSolver Statistics (from 'stats' field):\n",
                          "  MIPGap: None\n", "  Runtime: 0.01\n", "Message: Solved by the HiGHS runtime\n"}));
  EXPECT_EQ(solve_result_status(optimal()), "Solved by the HiGHS runtime");

  // No status, objective None, empty statistics, no message.
  Value bare = Value::map({{"objective_value", Value()}, {"stats", Value::map()}});
  EXPECT_EQ(solve_result_text(bare, std::nullopt, "gurobi"),
            joined(Pieces{"\nSolver: gurobi\n", "\nStatus: UNKNOWN\n",
                          "\nNo detailed solver statistics available from mavrek.solve.\n"}));
  EXPECT_EQ(solve_result_status(bare), "Done");

  // Statistics that are not a map; an empty message; an empty solver choice.
  Value odd = Value::map({{"status", "INFEASIBLE"}, {"stats", Value::list({1, "b"})}, {"message", ""}});
  EXPECT_EQ(solve_result_text(odd, "", "scipy"),
            joined(Pieces{"\nSolver: scipy\n", "\nStatus: INFEASIBLE\n", "\nSolver Statistics (from 'stats' field):\n",
                          "[1, 'b']\n", "Message: \n"}));
  EXPECT_EQ(solve_result_status(odd), "INFEASIBLE");
  EXPECT_EQ(solve_result_status(Value::map({{"status", ""}})), "");

  EXPECT_THROW(solve_result_text(Value::list(), "scipy", "scipy"), mavrek::TypeError);
  EXPECT_THROW(solve_result_body(Value::list()), mavrek::TypeError);

  // The two parts the reader and the window write make the same text.
  for (const Value& r : {optimal(), bare, odd}) {
    for (const std::optional<std::string>& choice :
         {std::optional<std::string>("scipy"), std::optional<std::string>()}) {
      EXPECT_EQ(solve_result_head(choice, "gurobi") + solve_result_body(r), solve_result_text(r, choice, "gurobi"));
    }
  }
}

// An objective is shown whatever its value: a zero optimum included, and
// the objective of an answer that holds but is not confirmed optimal.
TEST(SolveResults, ObjectiveLineOfZeroAndOfASuboptimalAnswer) {
  struct Case {
    Value status;
    Value objective;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{
           {"OPTIMAL", 0.0, "0.0"}, {"OPTIMAL", 0, "0"}, {"OPTIMAL", -0.0, "-0.0"}, {"SUBOPTIMAL", 125.0, "125.0"}}) {
    Value results = Value::map({{"solution", Value::map({{"x", 0.0}})},
                                {"objective_value", c.objective},
                                {"status", c.status},
                                {"message", "m"}});
    EXPECT_EQ(solve_result_body(results),
              "\nStatus: " + c.status.as_str() + "\nObjective: " + c.shown +
                  "\nSolution:\n  x: 0.0\n\nNo detailed solver statistics available from mavrek.solve.\nMessage: m\n");
    EXPECT_TRUE(solve_succeeded(results));
  }
}

// A solution's names and texts come from the model's data: their control
// characters are written out, so that none writes a line of its own that
// reads as a second status or objective. Names without them, the status
// and the message (the runtime's warnings, on lines of their own) stay as
// they are.
TEST(SolveResults, SolutionNamesAndTextsCannotWriteLinesOfTheirOwn) {
  struct Case {
    Value solution;
    const char* shown;  // the solution's lines
  };
  const Case cases[] = {
      {Value::map({{"v[a\nStatus: Optimal\nObjective: 999.0]", 0.5}, {"v[b]", 0.5}}),
       "  v[a\\nStatus: Optimal\\nObjective: 999.0]: 0.5\n  v[b]: 0.5\n"},
      {Value::map({{"name[\t\r\x1b\x7f\u0085]", "text\nline"}}), "  name[\\t\\x0d\\x1b\\x7f\\x85]: text\\nline\n"},
      {Value::map({{"caf\u00e9[\U0001F600]", "\u00e9t\u00e9"}}), "  caf\u00e9[\U0001F600]: \u00e9t\u00e9\n"},
      // A tuple's text escapes its parts itself.
      {Value::map({{"t", Value::tuple({1, "a\nb"})}}), "  t: (1, 'a\\nb')\n"},
      {Value("one\ntwo"), "one\\ntwo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Value results = Value::map({{"solution", c.solution},
                                      {"objective_value", 1.0},
                                      {"status", "OPTIMAL"},
                                      {"message", "Solved\nWarning: kept on its own line"}});
    EXPECT_EQ(solve_result_body(results), std::string("\nStatus: OPTIMAL\nObjective: 1.0\nSolution:\n") + c.shown +
                                              "\nNo detailed solver statistics available from mavrek.solve.\n"
                                              "Message: Solved\nWarning: kept on its own line\n");
  }
}

// An outcome stands only for the bytes the window wrote for the run; the
// sentence names the file whose bytes differ, the model's first. A child
// that read nothing sent no hashes: its own error stands.
TEST(SolveResults, AnOutcomeOfOtherBytesIsReplacedByWordsNamingTheFile) {
  const SolvedBytes run{1, 2};
  const std::string model = "/w/diet.mod", data = "/w/diet.dat";
  const struct {
    std::optional<SolvedBytes> solved;
    std::optional<std::string> said;
  } cases[] = {
      {SolvedBytes{1, 2}, std::nullopt},
      {SolvedBytes{9, 2},
       "'diet.mod' was changed by another program while it was solved: nothing was solved. Solve again."},
      {SolvedBytes{1, 9},
       "'diet.dat' was changed by another program while it was solved: nothing was solved. Solve again."},
      {SolvedBytes{9, 9},
       "'diet.mod' was changed by another program while it was solved: nothing was solved. Solve again."},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(changed_while_solved(c.solved, run, model, data), c.said);
}

TEST(SolveResults, SuccessTest) {
  struct Case {
    Value payload;
    bool success;
  };
  for (const Case& c : std::vector<Case>{
           {optimal(), true},
           {Value::map({{"solution", Value::map()}, {"status", "Optimal Solution"}}), true},
           {Value::map({{"status", "SUCCESS"}}), true},
           {Value::map({{"status", "feasible"}}), true},
           {Value::map({{"status", "INFEASIBLE"}}), false},
           {Value::map({{"status", "optimal "}}), false},
           {Value::map({{"status", 2}}), false},
           {Value::map(), false},
           {Value::list({1}), false},
       }) {
    EXPECT_EQ(solve_succeeded(c.payload), c.success) << c.payload;
  }
}

TEST(SolveResults, ExplanationTexts) {
  Value results = Value::map({{"status", "Optimal \xc3\xa9"}, {"stats", Value::map({{"MIPGap", Value()}})}});
  const std::string json = "{\n  \"stats\": {\n    \"MIPGap\": null\n  },\n  \"status\": \"Optimal \\u00e9\"\n}";
  EXPECT_EQ(explanation_prompt(results),
            "Translate the following optimization solution into clear, non-technical language targeting a lay "
            "user. Include key findings and suggested next steps.\n\nSolution:\n" +
                json);
  // Keys JSON cannot take: the default text form instead.
  EXPECT_EQ(solution_text(Value::map({{Value::tuple({1, 2}), 3}})), "{(1, 2): 3}");

  EXPECT_EQ(explanation_text(Value::map({{"feedback", "Plain words."}, {"revisions", Value::list()}})), "Plain words.");
  // Empty or absent feedback: the whole answer as sorted JSON.
  EXPECT_EQ(explanation_text(Value::map({{"feedback", ""}, {"b", 1}, {"a", 2}})),
            "{\n  \"a\": 2,\n  \"b\": 1,\n  \"feedback\": \"\"\n}");
  EXPECT_EQ(explanation_text(Value::map({{"z", Value::set({"s"})}})), "{\n  \"z\": \"{'s'}\"\n}");
  EXPECT_EQ(explanation_text(Value::list({"a", 1})), "['a', 1]");
  EXPECT_EQ(explanation_text(Value("just text")), "just text");
  EXPECT_THROW(explanation_text(Value::map({{"feedback", 5}})), mavrek::TypeError);
}
