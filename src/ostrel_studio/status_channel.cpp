/*
 * Builds the text of the status bar's solver and GenAI segments from optional settings values and
 * a method key.
 */
#include "ostrel_studio/status_channel.h"

#include "ostrel_studio/constants.h"

namespace ostrel::studio {

std::string solver_segment_text(const std::optional<std::string>& solver_value) {
  // Only the exact value "gurobi" shows Gurobi; an absent value, an empty one or any other text
  // shows SciPy.
  return std::string("Solver: ") + ((solver_value && *solver_value == "gurobi") ? "Gurobi" : "SciPy");
}

std::string label_for_method(std::string_view key) {
  for (const auto& [label, module] : GENAI_METHODS)
    if (module == key) return std::string(label);
  // An unknown key falls back to the first method's label, so GENAI_METHODS must not be empty.
  return std::string(GENAI_METHODS[0].first);
}

std::string genai_segment_text(const std::optional<std::string>& provider, const std::optional<std::string>& model,
                               std::string_view method_label) {
  // Both provider and model must be present and non-empty; otherwise the segment reads "GenAI:
  // none".
  if (provider && model && !provider->empty() && !model->empty())
    return "GenAI: " + *provider + " \u2022 " + *model + " \u2022 " + std::string(method_label);
  return "GenAI: none";
}

}  // namespace ostrel::studio
