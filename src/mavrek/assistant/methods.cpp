/*
 * Runs the assistant's prompting methods: each recipe in the methods() table takes an Assistant
 * and a Task, makes one or more chat calls through Assistant::ask and returns the final reply with
 * an optional note. run_generative_solve and run_generative_feedback check the provider and model
 * selection, build the Task from the prompt (and, for feedback, the current files), run the
 * recipe, then parse the reply into files to write or into the feedback map, adding the note.
 * System texts combine a role, an optional stance, the language guide and either an answer form or
 * a notes form for intermediate steps. Every call repeats the whole task, since ask sends only the
 * system text and the messages it is given. The interrupt flag of the caller's innermost
 * InterruptScope is taken once per run and checked by ask before every call.
 */
#include "mavrek/assistant/methods.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <utility>

#include "mavrek/assistant/errors.h"
#include "mavrek/assistant/replies.h"
#include "mavrek/base/text_file.h"
#include "mavrek/core/opl_compiler.h"

namespace mavrek::genai {
namespace {

// Opens every system text, whether it asks for an answer or for notes.
constexpr std::string_view ROLE =
    "You are an expert in mathematical optimisation. You write linear and mixed-integer models in mavrek's "
    "OPL-style modelling language: a model file (.mod) and a data file (.dat).\n";

constexpr std::string_view LANGUAGE_RULES = R"(The language:
- Every declaration and constraint ends with ';'. Comments are // and /* */.
- Values read from the data file are declared with "= ...;": int n = ...; float Cost[Plants][Markets] = ...;
- Sets: {string} Plants = ...; {int} Days = ...; ranges: range Items = 1..n;
- Tuples: tuple Arc { string from; string to; float cost; } {Arc} Arcs = ...; fields as a.cost.
- Decision variables: dvar float+ x[Items]; dvar int y; dvar boolean take[Items];
- Objective: minimize <expression>; or maximize <expression>; sums as sum(i in Items) v[i] * x[i],
  filtered as sum(a in Arcs : a.to == "t") f[a].
- Constraints: subject to { name: expression <= expression; forall(p in Plants) supply: ...; }
  with <=, >=, ==, and (condition) => constraint for implications; && || ! combine conditions.
- Data file: Name = value; sets as {"a", "b"}, arrays as [1, 2] in the order of their index set,
  nested arrays for more dimensions, tuples as <"a", "b", 3>.
)";

// The rules and a complete example in the answer form.
const std::string& language_guide() {
  // Built on first use and then shared by every call; the example is fenced as ```model and
  // ```data, the same tags GENERATE_FORM asks the reply to use.
  static const std::string guide = std::string(LANGUAGE_RULES) + "Example:\n```model\n" +
                                   std::string(example_mod_text()) + "```\n```data\n" +
                                   std::string(example_dat_text()) + "```\n";
  return guide;
}

constexpr std::string_view GENERATE_FORM =
    "Answer with exactly two fenced code blocks: first ```model with the complete model file, then ```data with "
    "the complete data file (leave it empty when the model needs no data). After the blocks write one short "
    "paragraph beginning \"Assessment:\" that says what the model decides and optimises and any assumption you "
    "made.\n";

// The JSON keys asked for here are the ones run_generative_feedback and compiler_check read from
// parse_feedback's map.
constexpr std::string_view FEEDBACK_FORM =
    "Answer with one JSON object and nothing else: {\"feedback\": \"your answer to the request\", "
    "\"revised_model\": \"the complete revised model file, or an empty string\", \"revised_data\": \"the complete "
    "revised data file, or an empty string\"}. Propose a revision only when the request asks for a change or the "
    "files are wrong; a revision holds the whole file, not a fragment.\n";

// Used by notes_system for the intermediate steps of multi-call recipes, whose replies are passed
// to a later call as text rather than parsed into files.
constexpr std::string_view NOTES_FORM = "Answer in prose and mathematics only: write no model or data files yet.\n";

// Parts in order: role, the stance on its own line when given, the guide, then the form chosen by
// mode; Generate with no stance gives ROLE + guide + GENERATE_FORM.
std::string answer_system(Mode mode, std::string_view stance = {}) {
  std::string system(ROLE);
  if (!stance.empty()) system += std::string(stance) + "\n";
  system += language_guide();
  system += mode == Mode::Generate ? GENERATE_FORM : FEEDBACK_FORM;
  return system;
}

// Unlike answer_system, the stance is always included here, and the reply form is NOTES_FORM
// whatever the task's mode.
std::string notes_system(std::string_view stance) {
  return std::string(ROLE) + std::string(stance) + "\n" + language_guide() + std::string(NOTES_FORM);
}

std::string task_text(const Task& task) {
  // An image-only prompt has empty text, so a placeholder points the model at the images.
  std::string request = task.prompt.text.empty() ? "(see the attached images)" : task.prompt.text;
  // Generate mode has no current files to show, so only the request is sent.
  if (task.mode == Mode::Generate) return "Build an optimisation model for this request:\n\n" + request;
  auto file = [](std::string_view tag, const std::string& text) {
    // with_final_newline keeps the closing fence on its own line; an empty file gives the opening
    // tag line followed directly by the closing fence.
    return "```" + std::string(tag) + "\n" + (text.empty() ? std::string() : with_final_newline(text)) + "```";
  };
  return "The request about the current model and data:\n\n" + request + "\n\nThe current model file:\n" +
         file("model", task.model_text) + "\n\nThe current data file:\n" + file("data", task.data_text);
}

// The task as the one user message of a call, with the images attached and
// `then` after it.
std::vector<ChatMessage> with_task(const Task& task, std::string_view then = {}) {
  std::string text = task_text(task);
  if (!then.empty()) text += "\n\n" + std::string(then);
  // The images ride on this one user message, and each call sends them again because ask keeps no
  // earlier turns.
  return {ChatMessage{"user", std::move(text), task.prompt.images}};
}

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// ---- the recipes ------------------------------------------------------------

Answer standard(Assistant& a, const Task& task) {
  // One call with the plain answer form; the empty note means nothing is added to the result.
  return {a.ask("answering", answer_system(task.mode), with_task(task)), {}};
}

Answer chain_of_thought(Assistant& a, const Task& task) {
  constexpr std::string_view think =
      "Work step by step before you answer. Under the heading \"Reasoning:\" name the sets and index ranges, the "
      "parameters and their values, the decision variables and their domains, the objective, and each constraint "
      "in words and in algebra, checking each against the request. Then give the answer in the required form.";
  // Same answer form as standard; the reasoning request is appended to the task, asking for the
  // reasoning before the answer in the same reply.
  return {a.ask("reasoning step by step", answer_system(task.mode), with_task(task, think)), {}};
}

// Replies are scanned by hand, in one pass: a reply is outside text, and a
// backtracking matcher can take a long run of blanks (a local model stuck
// repeating newlines) into a stack overflow or time beyond reason.

// std::isspace's blanks, whatever the locale: space, \t, \n, \v, \f, \r.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// ASCII letters, digits and '_' only; best_number skips every other byte between "best" and its
// number.
bool is_word(char c) { return is_digit(c) || c == '_' || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'); }

// Whether `text` at `at` reads `word` in any case (`word` in lower case).
bool has_word_at(std::string_view text, std::size_t at, std::string_view word) {
  // Precondition at <= text.size(), which every caller keeps; the subtraction is then the bytes
  // left, so 5 bytes left against "approach" (8) gives false.
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(text[at + i]) != word[i]) return false;
  return true;
}

// The number written by the digits at `at` (at least one), and where they
// end; a number too long for an int reads as 0, which no caller takes.
std::pair<int, std::size_t> number_at(std::string_view text, std::size_t at) {
  long long value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at)
    value = std::min<long long>(value * 10 + (text[at] - '0'), 1LL << 40);
  return {value > std::numeric_limits<int>::max() ? 0 : static_cast<int>(value), at};
}

// Every heading "Approach <n>" at a line's start, after any '#', '*' or
// blanks (blank lines included), as the number and where its line starts.
std::vector<std::pair<int, std::size_t>> approach_headings(std::string_view text) {
  std::vector<std::pair<int, std::size_t>> starts;
  std::size_t line = 0;
  while (line < text.size()) {
    // Every line start in a run of blank lines reaches the same word, so the
    // scan goes on from where this one ends.
    std::size_t at = line;
    while (at < text.size() && (text[at] == '#' || text[at] == '*' || is_blank(text[at]))) ++at;
    std::size_t next = at;
    if (has_word_at(text, at, "approach")) {
      // Needs at least one blank after the word and then a digit: "Approach 2" and "**Approach
      // 3**" count, "Approach2" and "Approaches" do not.
      std::size_t digits = at + 8;
      while (digits < text.size() && is_blank(text[digits])) ++digits;
      if (digits > at + 8 && digits < text.size() && is_digit(text[digits])) {
        auto [n, end] = number_at(text, digits);
        // The stored start is `line`, the '\n' before the heading (or 0), so a slice taken from it
        // begins with that newline and keeps any '#' or '*' marker.
        starts.emplace_back(n, line);
        next = end;
      }
    }
    // The search starts past the heading's number or the skipped prefix, never behind it, so the
    // whole scan stays one forward pass.
    std::size_t feed = text.find('\n', next);
    if (feed == std::string_view::npos) break;
    // The next line starts at the '\n' itself; the skip loop passes over it as a blank.
    line = feed;
  }
  return starts;
}

// The text of "Approach <n>" in a list of proposals, or the whole list.
std::string chosen_approach(const std::string& proposals, int n) {
  std::vector<std::pair<int, std::size_t>> starts = approach_headings(proposals);
  // The first heading numbered n wins; its slice runs to the next heading's start or to the end,
  // so headings 1, 2, 3 at 0, 120 and 260 with n = 2 give the 140 bytes from 120.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (starts[i].first != n) continue;
    std::size_t end = i + 1 < starts.size() ? starts[i + 1].second : proposals.size();
    return proposals.substr(starts[i].second, end - starts[i].second);
  }
  // With no such heading the final call gets every proposal plus a line naming the chosen number.
  return proposals + "\n(Use approach " + std::to_string(n) + ".)";
}

// The number of the judge's last "Best: <n>" (any case, any punctuation or
// blanks between), when it is 1, 2 or 3; else 1.
int best_number(std::string_view verdict) {
  int n = 1;
  for (std::size_t at = 0; at + 4 <= verdict.size();) {
    // "best" is matched anywhere, also inside a longer word.
    if (!has_word_at(verdict, at, "best")) {
      ++at;
      continue;
    }
    std::size_t digits = at + 4;
    while (digits < verdict.size() && !is_word(verdict[digits])) ++digits;
    // Only punctuation and blanks may come between: "Best: **2**" reads 2, while "best approach is
    // 3" stops at the 'a' and leaves n as it was.
    if (digits < verdict.size() && is_digit(verdict[digits])) {
      auto [number, end] = number_at(verdict, digits);
      // Each later match overwrites n, so the last "best" followed by a number wins even when that
      // number is out of range and so yields 1.
      n = number;
      digits = end;
    }
    // Going on from digits, at least at + 4, keeps the scan moving forward.
    at = digits;
  }
  return n >= 1 && n <= 3 ? n : 1;
}

Answer tree_of_thoughts(Assistant& a, const Task& task) {
  std::string stance = "You explore several ways to approach a problem before you commit to one.";
  // Three calls: proposals and verdict in notes form, then the answer in the task's form, given
  // the chosen slice and the judge's full notes.
  std::string proposals =
      a.ask("proposing three approaches", notes_system(stance),
            with_task(task,
                      "Propose three distinct approaches, headed \"Approach 1\", \"Approach 2\" and \"Approach 3\": "
                      "for each, the decision variables, the objective and the main constraints in a few lines."));
  std::string verdict =
      a.ask("choosing the best approach", notes_system("You judge modelling approaches."),
            with_task(task, "The approaches:\n" + proposals +
                                "\n\nJudge each for correctness, completeness and simplicity, then end with the line "
                                "\"Best: <number>\"."));
  int n = best_number(verdict);
  // The progress line names the approach best_number picked, including the fallback 1.
  a.report(a.title() + ": following approach " + std::to_string(n));
  return {a.ask("writing the chosen approach", answer_system(task.mode),
                with_task(task, "Follow this approach:\n" + chosen_approach(proposals, n) + "\n\nThe judge's notes:\n" +
                                    verdict)),
          {}};
}

Answer cafa(Assistant& a, const Task& task) {
  // Two calls: a formulation in notes form, then the answer assembled from it in the task's form.
  std::string formulation =
      a.ask("formulating", notes_system("You formulate before you write code."),
            with_task(task,
                      "Write the formulation only. 1. Clarify: what is decided, the goal, every restriction, and any "
                      "assumption you must make. 2. Abstract: the sets, the parameters with their values, the decision "
                      "variables with their domains. 3. Formulate: the objective and every constraint in algebraic "
                      "notation, each with a one-line meaning."));
  return {a.ask("assembling from the formulation", answer_system(task.mode),
                with_task(task,
                          "Assemble the answer from this formulation, one declaration or constraint for each "
                          "item of it:\n" +
                              formulation)),
          {}};
}

Answer chain_of_experts(Assistant& a, const Task& task) {
  // Four calls in sequence, each given every earlier output: analyst and modeller write notes, the
  // programmer writes an answer, and the reviewer's corrected answer is the one returned.
  std::string analysis = a.ask(
      "problem analyst", notes_system("You are the problem analyst of a modelling team."),
      with_task(task,
                "State the request precisely: what is decided, the goal, every restriction, and all data with units. "
                "List each ambiguity with the assumption you take."));
  std::string formulation =
      a.ask("modelling expert", notes_system("You are the modelling expert of a modelling team."),
            with_task(task, "The analyst's notes:\n" + analysis +
                                "\n\nWrite the mathematical formulation: sets, parameters, variables with domains, "
                                "objective and constraints."));
  std::string program =
      a.ask("language programmer", answer_system(task.mode, "You are the modelling-language programmer of a team."),
            with_task(task, "The analyst's notes:\n" + analysis + "\n\nThe modeller's formulation:\n" + formulation +
                                "\n\nWrite it in the language."));
  return {a.ask("reviewer", answer_system(task.mode, "You are the reviewer of a modelling team."),
                with_task(task, "The analyst's notes:\n" + analysis + "\n\nThe formulation:\n" + formulation +
                                    "\n\nThe programmer's answer:\n" + program +
                                    "\n\nCheck the answer against the notes and the formulation, and give the "
                                    "corrected complete answer in the required form.")),
          {}};
}

// The critic's verdict "NO ISSUES", possibly in emphasis or quotes; a
// critique that merely mentions the words later does not count.
bool finds_no_issue(std::string_view critique) {
  while (!critique.empty() && !std::isalnum(static_cast<unsigned char>(critique.front()))) critique.remove_prefix(1);
  // After leading stars, quotes and blanks are dropped, only the first nine characters are
  // compared in upper case: "**No issues.**" passes, "Two issues: ... no issues elsewhere" does
  // not, and an empty critique gives false.
  return upper(critique.substr(0, 9)) == "NO ISSUES";
}

Answer reflexion(Assistant& a, const Task& task) {
  std::string draft = a.ask("drafting", answer_system(task.mode), with_task(task));
  // At most two rounds: a clean first critique means 2 calls, two rounds with faults mean 5, and
  // the last revision is returned without a further critique.
  for (int round = 0; round < 2; ++round) {
    std::string critique = a.ask(
        "critiquing", notes_system("You are a strict critic of optimisation models."),
        with_task(task, "The proposed answer:\n" + draft +
                            "\n\nList its concrete faults: missing or wrong constraints, wrong data, wrong objective, "
                            "syntax the language does not have. If it has none, answer exactly: NO ISSUES"));
    if (finds_no_issue(critique)) break;
    draft = a.ask("revising", answer_system(task.mode),
                  with_task(task, "Your previous answer:\n" + draft + "\n\nThe critique:\n" + critique +
                                      "\n\nGive the corrected complete answer in the required form."));
  }
  return {draft, {}};
}

// What the core's compiler says of an answer: `checked` is false when the
// answer proposes no files (feedback without revisions); `objection` is
// empty when the compiler accepts them.
struct CompilerCheck {
  bool checked = false;
  std::string objection;
};

CompilerCheck compiler_check(const std::string& reply, const Task& task) {
  std::string model, data;
  try {
    if (task.mode == Mode::Generate) {
      // A failure in parse_generated or parse_feedback lands in the same catch, so a reply that
      // cannot be parsed also counts as an objection and draws a fix request.
      GeneratedFiles files = parse_generated(reply);
      model = files.model;
      data = files.data;
    } else {
      Value result = parse_feedback(reply);
      const std::string& revised_model = result["revised_model"].as_str();
      const std::string& revised_data = result["revised_data"].as_str();
      // No revision proposed: nothing to compile, and the default CompilerCheck has checked =
      // false.
      if (revised_model.empty() && revised_data.empty()) return {};
      // A revision of only one file is compiled against the other file as it currently is.
      model = revised_model.empty() ? task.model_text : revised_model;
      data = revised_data.empty() ? task.data_text : revised_data;
    }
    std::optional<std::string> data_code;
    // Empty data text is passed as no data at all rather than as an empty data file.
    if (!data.empty()) data_code = data;
    // The generated code is discarded; only whether compile_model throws matters.
    OPLCompiler().compile_model(model, data_code, "scipy");
    return {true, {}};
  } catch (const Exception& error) {
    // display() gives the text that is shown back to the model in the fix request.
    return {true, error.display()};
  }
}

Answer generative(Assistant& a, const Task& task) {
  // The same system text serves the draft and every fix.
  std::string system = answer_system(task.mode);
  std::string reply = a.ask("drafting", system, with_task(task));
  CompilerCheck check = compiler_check(reply, task);
  // At most three calls: the draft and up to two fixes, each fed the previous reply and the
  // compiler's objection; an accepted or unchecked reply ends the loop.
  for (int fix = 0; !check.objection.empty() && fix < 2; ++fix) {
    a.report(a.title() + ": the compiler rejected the answer; asking for a fix");
    reply =
        a.ask("fixing what the compiler found", system,
              with_task(task, "Your previous answer:\n" + reply + "\n\nmavrek's compiler rejected it:\n" +
                                  check.objection + "\n\nGive the corrected complete answer in the required form."));
    check = compiler_check(reply, task);
  }
  // Feedback without revisions gets no note; otherwise the note reports the compiler's last
  // verdict, which the run functions append to the result.
  if (!check.checked) return {reply, {}};
  return {reply, check.objection.empty() ? "mavrek's compiler accepts the proposed files."
                                         : "mavrek's compiler still rejects the proposed files: " + check.objection};
}

std::pair<std::string, std::string> selection(const std::optional<std::string>& model_name,
                                              const std::optional<std::string>& llm_provider) {
  // Both a provider and a model must be given and non-empty.
  if (!llm_provider || llm_provider->empty() || !model_name || model_name->empty())
    throw ValueError("No assistant model selected: choose a model in the GenAI menu");
  // Its result is discarded; it runs before the task is built, so whatever it raises comes before
  // any file is read or any provider call made.
  provider_label(*llm_provider);
  return {*llm_provider, *model_name};
}

// An empty path stands for no file, which the task then shows as an empty block.
std::string read_if_named(const std::string& path) { return path.empty() ? std::string() : read_text_file(path); }

}  // namespace

Assistant::Assistant(std::string_view title, std::string provider, std::string model, const Progress& progress,
                     logging::Logger& log, const std::atomic<bool>* cancel)
    : title_(title),
      provider_(std::move(provider)),
      model_(std::move(model)),
      progress_(progress),
      log_(log),
      cancel_(cancel) {}

void Assistant::report(const std::string& line) const {
  if (progress_) progress_(line);
}

std::string Assistant::ask(std::string_view step, std::string system, std::vector<ChatMessage> messages) {
  // Checked before each call, so a multi-call recipe stops between calls once the flag is set; the
  // flag also goes into the request for the call in flight.
  if (cancel_ && cancel_->load()) throw InterruptedError(title_ + " was interrupted");
  ++calls_;
  std::string where = provider_ + " model " + model_;
  // Calls are numbered from 1 for each Assistant, as in "Reflexion: critiquing (call 2, <provider>
  // model <model>)...".
  report(title_ + ": " + std::string(step) + " (call " + std::to_string(calls_) + ", " + where + ")...");
  if (log_.is_enabled_for(logging::DEBUG)) {
    // The debug line gives only sizes, the bytes of system and message texts and the image count,
    // not the request itself; it is built only when DEBUG is on.
    std::size_t chars = system.size(), images = 0;
    for (const auto& m : messages) chars += m.text.size(), images += m.images.size();
    log_.debug(title_ + " call " + std::to_string(calls_) + " (" + std::string(step) + ") to " + where + ": " +
               std::to_string(chars) + " characters, " + std::to_string(images) + " images");
  }
  // system and messages are moved into the request and not used after this.
  ChatRequest request{provider_, model_, std::move(system), std::move(messages), cancel_};
  std::string reply = chat(request, log_);
  if (log_.is_enabled_for(logging::DEBUG))
    log_.debug(title_ + " call " + std::to_string(calls_) + " (" + std::string(step) + ") reply:\n" + reply);
  return reply;
}

const std::vector<Method>& methods() {
  // The first entry is the default method named by DEFAULT_METHOD_KEY, and the keys follow the
  // order method_keys documents; each title appears in progress lines and in the interruption
  // text.
  static const std::vector<Method> table{
      {"mavrek_generative", "Quorvel", generative},
      {"mavrek_standard", "Standard", standard},
      {"mavrek_chain_of_thought", "Chain of Thought", chain_of_thought},
      {"mavrek_tree_of_thoughts", "Tree of Thoughts", tree_of_thoughts},
      {"mavrek_cafa", "CAFA", cafa},
      {"mavrek_chain_of_experts", "Chain of Experts", chain_of_experts},
      {"mavrek_reflexion", "Reflexion", reflexion},
  };
  return table;
}

Value run_generative_solve(const Method& method, const Value& prompt_input, const std::string& model_path,
                           const std::string& data_path, const std::optional<std::string>& model_name,
                           const std::optional<std::string>& llm_provider, const Progress& progress) {
  // The selection is checked before the paths, so a missing model choice is reported even when the
  // paths are missing too.
  auto [provider, model] = selection(model_name, llm_provider);
  if (model_path.empty() || data_path.empty())
    throw ValueError("generative_solve needs the paths of the model and data files to write");
  // Generate mode starts from no model or data text.
  Task task{Mode::Generate, read_prompt_input(prompt_input), {}, {}};
  Assistant assistant(method.title, provider, model, progress,
                      logging::Logger::get(std::string(MODULE_PREFIX) + std::string(method.key)),
                      InterruptScope::current());
  Answer answer = method.recipe(assistant, task);
  // Parsing comes before any write, so a reply that cannot be parsed leaves both paths untouched.
  GeneratedFiles files = parse_generated(answer.reply);
  // Both files are written only once both blocks are there. A file that
  // cannot be written whole is removed, so that no cut model or data is
  // opened later; one written whole before the failure stays.
  write_text_file(model_path, files.model, WriteMode::Replace, CutFile::Remove);
  write_text_file(data_path, files.data, WriteMode::Replace, CutFile::Remove);
  assistant.report(std::string(method.title) + ": wrote the model and the data");
  std::string assessment = files.assessment;
  // An assessment "Assessment: ..." and the note "mavrek's compiler accepts the proposed files."
  // are joined by one newline; when both are empty the result is the none Value.
  if (!answer.note.empty()) assessment += (assessment.empty() ? "" : "\n") + answer.note;
  return assessment.empty() ? Value() : Value(assessment);
}

Value run_generative_feedback(const Method& method, const Value& prompt_input, const std::string& model_path,
                              const std::string& data_path, const std::optional<std::string>& model_name,
                              const std::optional<std::string>& llm_provider, const Progress& progress) {
  auto [provider, model] = selection(model_name, llm_provider);
  // The current files are read from the paths, an empty path giving empty text; nothing is written
  // back, as revisions come back in the map.
  Task task{Mode::Feedback, read_prompt_input(prompt_input), read_if_named(model_path), read_if_named(data_path)};
  Assistant assistant(method.title, provider, model, progress,
                      logging::Logger::get(std::string(MODULE_PREFIX) + std::string(method.key)),
                      InterruptScope::current());
  Answer answer = method.recipe(assistant, task);
  Value result = parse_feedback(answer.reply);
  if (!answer.note.empty()) {
    const std::string& feedback = result["feedback"].as_str();
    // The note follows the feedback after a blank line, or stands alone when the feedback is
    // empty.
    result.set_item("feedback", feedback + (feedback.empty() ? "" : "\n\n") + answer.note);
  }
  assistant.report(std::string(method.title) + ": answer received");
  return result;
}

}  // namespace mavrek::genai
