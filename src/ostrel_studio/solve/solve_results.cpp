#include "ostrel_studio/solve/solve_results.h"

#include <array>
#include <string_view>

#include "ostrel_studio/sessions/session_file.h"

namespace ostrel::studio {

using mavrek::Value;

namespace {

// A value's default text form, appended: a text as it is, without a copy
// of its own (a result has a line per variable, tens of thousands of them).
void append_py_str(std::string& out, const Value& v) {
  if (v.is_str()) out += v.as_str();
  else out += mavrek::py_repr(v);
}

// The same for a value that came from the model's data (a solution's names
// and texts): its control characters written out as a file name's are, so
// that a name holding a line feed cannot write a line of its own ("Status:"
// or "Objective:", say) into the transcript. Other values' forms (repr)
// escape them already.
void append_shown_py_str(std::string& out, const Value& v) {
  if (v.is_str()) append_shown_name(out, v.as_str());
  else out += mavrek::py_repr(v);
}

// One "  <name>: <value>\n" line per entry of a map, or the value's text
// on a line of its own; `append` writes each name and value.
void append_entries(std::string& out, const Value& v, void (*append)(std::string&, const Value&) = append_py_str) {
  if (!v.is_map()) {
    append(out, v);
    out += '\n';
    return;
  }
  for (const auto& [name, value] : v.entries()) {
    out += "  ";
    append(out, name);
    out += ": ";
    append(out, value);
    out += '\n';
  }
}

bool present_and_not_empty(const Value* v) { return v && v->truthy(); }

}  // namespace

std::string solve_result_text(const Value& results, const std::optional<std::string>& solver_choice,
                              const std::string& current_choice) {
  std::string body = solve_result_body(results);
  std::string out = solve_result_head(solver_choice, current_choice);
  out += body;
  return out;
}

std::string solve_result_head(const std::optional<std::string>& solver_choice, const std::string& current_choice) {
  std::string out = "\nSolver: ";
  out += solver_choice && !solver_choice->empty() ? *solver_choice : current_choice;
  out += '\n';
  return out;
}

std::string solve_result_body(const Value& results) {
  if (!results.is_map()) {
    throw mavrek::TypeError(std::string("solve results must be a map, not ") + results.type_name());
  }
  std::string out = "\nStatus: ";
  const Value* status = results.find("status");
  if (status) append_py_str(out, *status);
  else out += "UNKNOWN";
  out += '\n';
  const Value* objective = results.find("objective_value");
  if (objective && !objective->is_none()) {
    out += "Objective: ";
    append_py_str(out, *objective);
    out += '\n';
  }
  const Value* solution = results.find("solution");
  if (present_and_not_empty(solution)) {
    out += "Solution:\n";
    append_entries(out, *solution, append_shown_py_str);
  }
  const Value* stats = results.find("stats");
  if (present_and_not_empty(stats)) {
    out += "\nSolver Statistics (from 'stats' field):\n";
    append_entries(out, *stats);
  } else {
    out += "\nNo detailed solver statistics available from mavrek.solve.\n";
  }
  if (const Value* message = results.find("message")) {
    out += "Message: ";
    append_py_str(out, *message);
    out += '\n';
  }
  return out;
}

std::string solve_result_status(const Value& results) {
  const Value* message = results.is_map() ? results.find("message") : nullptr;
  if (present_and_not_empty(message)) return mavrek::py_str(*message);
  const Value* status = results.is_map() ? results.find("status") : nullptr;
  return status ? mavrek::py_str(*status) : "Done";
}

bool solve_succeeded(const Value& payload) {
  if (!payload.is_map()) return false;
  if (present_and_not_empty(payload.find("solution"))) return true;
  const Value* status = payload.find("status");
  if (status && !status->is_str()) return false;
  std::string lower = status ? status->as_str() : "";
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::array<std::string_view, 5> kSuccess{"optimal", "feasible", "optimal solution", "feasible solution",
                                                     "success"};
  for (std::string_view s : kSuccess) {
    if (lower == s) return true;
  }
  return false;
}

std::string solution_text(const Value& results) {
  try {
    return mavrek::json_dumps(results, {.indent = 2, .sort_keys = true, .default_str = true});
  } catch (const mavrek::Exception&) {
    return mavrek::py_str(results);
  }
}

std::string explanation_prompt(const Value& results) {
  return "Translate the following optimization solution into clear, non-technical language targeting a lay user. "
         "Include key findings and suggested next steps.\n\nSolution:\n" +
         solution_text(results);
}

std::string explanation_text(const Value& answer) {
  if (!answer.is_map()) return mavrek::py_str(answer);
  const Value* feedback = answer.find("feedback");
  if (!present_and_not_empty(feedback)) return solution_text(answer);
  if (!feedback->is_str()) {
    throw mavrek::TypeError(std::string("can only concatenate str (not \"") + feedback->type_name() + "\") to str");
  }
  return feedback->as_str();
}

std::optional<std::string> changed_while_solved(const std::optional<SolvedBytes>& solved, const SolvedBytes& run,
                                                const std::string& model_path, const std::string& data_path) {
  // A child that could not read its files sends no hashes: its own error
  // says which file and why.
  if (!solved || *solved == run) return std::nullopt;
  const std::string& changed = solved->model != run.model ? model_path : data_path;
  return quoted_name(path_basename(changed)) +
         " was changed by another program while it was solved: nothing was solved. Solve again.";
}

}  // namespace ostrel::studio
