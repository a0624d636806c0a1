// What a finished solve shows, as plain texts: the transcript pieces and the
// status-bar text of a result, whether it counts as a success, and the
// texts of the plain-language explanation that may follow it.
//
//   append_output(solve_result_text(results, op.solver_choice, current_choice),
//                 session_id);                   // one append for the result
//   status(solve_result_status(results));
//   if (op.explain_after_solve && solve_succeeded(results)) ...explain...
//
// Values are written in their default text form (mavrek::py_str): a text as
// it is, anything else in its script-literal form; maps in their own order.
#pragma once

#include <optional>
#include <string>

#include "mavrek/base/value.h"
#include "ostrel_studio/solve/solver_wire.h"

namespace ostrel::studio {

// The transcript of a "success" result, these texts one after another:
//   "\nSolver: <solver>\n", "\nStatus: <status or UNKNOWN>\n",
//   "Objective: <v>\n" (unless absent or None), "Solution:\n" and
//   "  <name>: <value>\n" per entry (when not empty), the statistics header
//   and "  <name>: <value>\n" per entry (or "<text>\n" when not a map), or
//   the line saying there are none, and "Message: <m>\n" when present.
// The solver is `solver_choice` when not empty, else `current_choice`.
// Throws mavrek::TypeError when `results` is not a map.
std::string solve_result_text(const mavrek::Value& results, const std::optional<std::string>& solver_choice,
                              const std::string& current_choice);
// The same text in two parts, the second (all but the solver line) from the
// results alone, so that it can be made away from the window:
// solve_result_text(r, s, c) == solve_result_head(s, c) + solve_result_body(r).
std::string solve_result_head(const std::optional<std::string>& solver_choice, const std::string& current_choice);
std::string solve_result_body(const mavrek::Value& results);

// What stands in place of a solver child's outcome when the bytes it solved
// (`solved`) are not the bytes the window wrote or settled on for the run
// (`run`), the text its session's snapshot holds: "'diet.mod' was changed by
// another program while it was solved: nothing was solved. Solve again.",
// naming the model file when its bytes differ, else the data file. None
// when they are the run's, and when the child could not read the files
// (`solved` none): its own error then names the file.
std::optional<std::string> changed_while_solved(const std::optional<SolvedBytes>& solved, const SolvedBytes& run,
                                                const std::string& model_path, const std::string& data_path);

// The status-bar text after a result: its message when present and not
// empty, else its status, else "Done".
std::string solve_result_status(const mavrek::Value& results);

// A map whose solution is not empty, or whose status is one of "optimal",
// "feasible", "optimal solution", "feasible solution" and "success" in any
// letter case. Anything else, a status that is not text included, is not.
bool solve_succeeded(const mavrek::Value& payload);

// The results as the explanation prompt carries them: JSON with two-space
// indentation, sorted keys, ASCII escapes and values JSON cannot hold as
// their text; their default text form when they cannot be written so
// (keys that are tuples, or that cannot be sorted together).
std::string solution_text(const mavrek::Value& results);

// The prompt that asks for a plain-language explanation of the results.
std::string explanation_prompt(const mavrek::Value& results);

// The explanation in an assistant's answer: a map's "feedback" when present
// and not empty, else the whole map as solution_text; any other answer in
// its default text form. Throws mavrek::TypeError when the feedback is not
// text.
std::string explanation_text(const mavrek::Value& answer);

}  // namespace ostrel::studio
