#include "ostrel_studio/layout/status_channel.h"

#include <algorithm>
#include <vector>

#include "ostrel_studio/constants.h"

namespace ostrel::studio {

std::string solver_segment_text(const std::optional<std::string>& solver_value) {
  return std::string("Solver: ") + ((solver_value && *solver_value == "gurobi") ? "Gurobi" : "SciPy");
}

std::string label_for_method(std::string_view key) {
  for (const auto& [label, module] : GENAI_METHODS)
    if (module == key) return std::string(label);
  return std::string(GENAI_METHODS[0].first);
}

std::string genai_segment_text(const std::optional<std::string>& provider, const std::optional<std::string>& model,
                               std::string_view method_label) {
  if (provider && model && !provider->empty() && !model->empty())
    return "GenAI: " + *provider + " \u2022 " + *model + " \u2022 " + std::string(method_label);
  return "GenAI: none";
}

std::pair<int, int> share_status_room(int room, int message_width, int syntax_width) {
  room = std::max(room, 0);
  message_width = std::max(message_width, 0);
  syntax_width = std::max(syntax_width, 0);
  if (message_width + syntax_width <= room) return {message_width, syntax_width};
  const int message = std::min(message_width, std::max(room - syntax_width, room / 2));
  return {message, std::min(syntax_width, room - message)};
}

std::string elide_to_width(std::string_view text, int width, const std::function<int(std::string_view)>& measure) {
  if (measure(text) <= width) return std::string(text);
  static constexpr std::string_view kEllipsis = "\u2026";
  // Prefix ends at character boundaries; the longest that fits, by bisection.
  std::vector<std::size_t> ends{0};
  for (std::size_t i = 1; i <= text.size(); ++i)
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  auto fits = [&](std::size_t k) {
    return measure(std::string(text.substr(0, ends[k])) + std::string(kEllipsis)) <= width;
  };
  if (!fits(0)) return "";
  std::size_t lo = 0, hi = ends.size() - 1;  // fits(lo); the whole text does not fit
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return std::string(text.substr(0, ends[lo])) + std::string(kEllipsis);
}

}  // namespace ostrel::studio
