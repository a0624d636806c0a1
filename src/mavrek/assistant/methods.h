// The prompting methods behind the built-in modules: each is a recipe of one
// or more calls to the same provider chat, ending in an answer of the form
// that replies.h reads (two fenced blocks for a generation, one JSON object
// for feedback).
//
// All share one role, one guide to the modelling language (with an example)
// and the answer form; they differ in how many calls they make and what each
// call asks:
//
//   mavrek_generative        "Quorvel": answer, then check it with the core's own compiler and send
//                            the compiler's error back for a fix (at most two fixes).
//   mavrek_standard          one call.
//   mavrek_chain_of_thought  one call that first reasons step by step, then answers.
//   mavrek_tree_of_thoughts  three candidate approaches, a judgement naming the best, the answer
//                            following it.
//   mavrek_cafa              clarify and abstract the request into an algebraic formulation, then
//                            assemble the answer from it.
//   mavrek_chain_of_experts  analyst, modeller, programmer and reviewer, each building on the
//                            notes of the one before.
//   mavrek_reflexion         draft, critique, revise, until the critic finds no issue (two rounds
//                            at most).
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/assistant/genai.h"
#include "mavrek/assistant/prompt_input.h"
#include "mavrek/assistant/providers.h"
#include "mavrek/base/logging.h"

namespace mavrek::genai {

enum class Mode { Generate, Feedback };

struct Task {
  Mode mode = Mode::Generate;
  PromptParts prompt;
  std::string model_text;  // Feedback: the current files ("" when none)
  std::string data_text;
};

// One request's conversation partner: makes the provider calls of a recipe,
// reporting each as a progress line and as debug records on the module's
// logger. Once `cancel` is set, the call in flight ends and no further call
// is made: ask throws InterruptedError, which ends the recipe.
class Assistant {
 public:
  Assistant(std::string_view title, std::string provider, std::string model, const Progress& progress,
            logging::Logger& log, const std::atomic<bool>* cancel = nullptr);
  // One provider call; `step` names it in progress lines and records.
  std::string ask(std::string_view step, std::string system, std::vector<ChatMessage> messages);
  void report(const std::string& line) const;
  const std::string& title() const { return title_; }

 private:
  std::string title_;
  std::string provider_;
  std::string model_;
  const Progress& progress_;
  logging::Logger& log_;
  const std::atomic<bool>* cancel_;
  int calls_ = 0;
};

struct Answer {
  std::string reply;  // in the mode's answer form
  std::string note;   // the method's own remark, added to the assessment or feedback
};

using Recipe = Answer (*)(Assistant&, const Task&);

struct Method {
  std::string_view key;
  std::string_view title;
  Recipe recipe;
};

// The example model and data the prompts show (examples/transportation.*,
// embedded by the build).
std::string_view example_mod_text();
std::string_view example_dat_text();

// The built-in methods, the default first.
const std::vector<Method>& methods();

// The two operations of a method's module.
Value run_generative_solve(const Method& method, const Value& prompt_input, const std::string& model_path,
                           const std::string& data_path, const std::optional<std::string>& model_name,
                           const std::optional<std::string>& llm_provider, const Progress& progress);
Value run_generative_feedback(const Method& method, const Value& prompt_input, const std::string& model_path,
                              const std::string& data_path, const std::optional<std::string>& model_name,
                              const std::optional<std::string>& llm_provider, const Progress& progress);

}  // namespace mavrek::genai
