// The core's assistant: prompting-method modules that turn a request into a
// model and data (generative_solve) or answer a question about them
// (generative_feedback), through a language model of OpenAI, Gemini or a
// local Ollama server.
//
//     auto module = mavrek::genai::import_module("mavrek.genai.mavrek_chain_of_thought");
//     mavrek::Value assessment = module->generative_solve(
//         mavrek::Value("Plan next week's shifts ..."), "tmp/gen.mod", "tmp/gen.dat",
//         "gpt-4o", "openai", [](const std::string& line) { show(line); });
//     // tmp/gen.mod and tmp/gen.dat now hold the generated model and data.
//
//     mavrek::Value result = module->generative_feedback(prompt, "m.mod", "m.dat", model, provider, {});
//     result["feedback"], result["revised_model"], result["revised_data"]   // texts, "" = no revision
//
// prompt_input is a text, or the map {"text": str, "images": [{"path": str}, ...]};
// the images go to the provider as base64 with their MIME type.
//
// Modules are found by dotted name in one registry: "mavrek.genai." followed
// by a method key (method_keys()). Each module logs through the logger of its
// own name, at debug level for the steps of a request (a verbose capture
// listens there). Tests register modules of their own under any name, or in
// place of a built-in one, with register_module.
//
// The calls block until the provider has answered (no time limit of their
// own beyond ProviderSettings::request_timeout per provider call) and may
// run on any thread. A caller that may interrupt one runs it inside an
// InterruptScope:
//
//     std::atomic<bool> interrupted{false};    // set by another thread to interrupt
//     genai::InterruptScope scope(interrupted);
//     module->generative_solve(...);           // InterruptedError once it is set
//
// Failures are mavrek::Exception kinds: ConnectionError, TimeoutError,
// HTTPError, InterruptedError (mavrek/assistant/errors.h), ValueError (no key, no
// model selected, a reply without the asked-for blocks), TypeError (a prompt
// of another shape) and the FileError kinds of the files.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/value.h"

namespace mavrek::genai {

// Called with each progress line; may be empty. May be called from any thread.
using Progress = std::function<void(const std::string&)>;

// generative_solve and generative_feedback share this signature:
// (prompt_input, model_path, data_path, model_name, llm_provider, progress).
using Operation = std::function<Value(const Value& prompt_input, const std::string& model_path,
                                      const std::string& data_path, const std::optional<std::string>& model_name,
                                      const std::optional<std::string>& llm_provider, const Progress& progress)>;

struct MethodModule {
  std::string name;  // "mavrek.genai.<key>", also its logger's name
  // Writes the generated model and data to the two paths (UTF-8) and gives
  // the assessment (a text, or none).
  Operation generative_solve;
  // Reads the model and data at the two paths (an empty path: none) and gives
  // the FeedbackResult map {"feedback", "revised_model", "revised_data"}.
  Operation generative_feedback;
};

// While a scope lives, the built-in operations called on its thread watch
// `interrupted`: once it is set they make no further provider call, the
// call in flight ends within about a second, and the operation throws
// InterruptedError without writing its files. Scopes nest; the innermost
// counts. (The flag travels beside the operations' arguments, which are the
// modules' interface.)
class InterruptScope {
 public:
  explicit InterruptScope(const std::atomic<bool>& interrupted);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  // The flag of this thread's innermost scope, or null.
  static const std::atomic<bool>* current();

 private:
  const std::atomic<bool>* outer_;
};

using ModuleFactory = std::function<std::shared_ptr<const MethodModule>()>;

inline constexpr std::string_view MODULE_PREFIX = "mavrek.genai.";
inline constexpr std::string_view DEFAULT_METHOD_KEY = "mavrek_generative";

// The module of that dotted name: a registered one first, else a built-in
// one. ImportError "No module named '<name>'" for an unknown name; an error
// raised by a registered factory passes through unchanged.
std::shared_ptr<const MethodModule> import_module(std::string_view dotted_name);

// Registers (or replaces) the module of a dotted name; the factory runs at
// every import_module of that name.
void register_module(std::string dotted_name, ModuleFactory factory);
// Removes a registration; a built-in module of that name is found again.
// False when nothing was registered under the name.
bool unregister_module(std::string_view dotted_name);

// The built-in method keys, the default first: mavrek_generative,
// mavrek_standard, mavrek_chain_of_thought, mavrek_tree_of_thoughts,
// mavrek_cafa, mavrek_chain_of_experts, mavrek_reflexion.
std::vector<std::string> method_keys();

// The default method's operations, bound directly (not through the registry).
namespace mavrek_generative {
Value generative_solve(const Value& prompt_input, const std::string& model_path, const std::string& data_path,
                       const std::optional<std::string>& model_name, const std::optional<std::string>& llm_provider,
                       const Progress& progress);
Value generative_feedback(const Value& prompt_input, const std::string& model_path, const std::string& data_path,
                          const std::optional<std::string>& model_name, const std::optional<std::string>& llm_provider,
                          const Progress& progress);
}  // namespace mavrek_generative

}  // namespace mavrek::genai
