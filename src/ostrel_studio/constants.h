// Module-wide constants of the desktop program.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace ostrel::studio {

inline constexpr std::string_view APP_NAME = "ostrel";
inline constexpr std::string_view CONFIG_FILENAME = "settings.json";
inline constexpr std::string_view WINDOW_TITLE = "Ostrel";
inline constexpr std::string_view WINDOW_GEOMETRY = "1150x700";

// Text colour of each token type of the model lexer. The order is the order
// in which the colouring tags are created, which decides tag priority.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 30> TOKEN_COLORS{{
    {"DVAR", "#56b6c2"},
    {"INT", "#61afef"},
    {"FLOAT", "#61afef"},
    {"INT_POS", "#61afef"},
    {"FLOAT_POS", "#61afef"},
    {"BOOLEAN", "#e5c07b"},
    {"BOOLEAN_LITERAL", "#e5c07b"},
    {"RANGE", "#c678dd"},
    {"PARAM", "#e5c07b"},
    {"SET", "#e5c07b"},
    {"SUBJECT_TO", "#a1c181"},
    {"MINIMIZE", "#a1c181"},
    {"MAXIMIZE", "#a1c181"},
    {"SUM", "#a1c181"},
    {"FORALL", "#c678dd"},
    {"IN", "#c678dd"},
    {"LE", "#e06c75"},
    {"GE", "#e06c75"},
    {"EQ", "#e06c75"},
    {"NEQ", "#e06c75"},
    {"NUMBER", "#d19a66"},
    {"NAME", "#abb2bf"},
    {"ELLIPSIS", "#5c6370"},
    {"DOTDOT", "#5c6370"},
    {"DOT", "#5c6370"},
    {"STRING_LITERAL", "#98c379"},
    {"STRING", "#98c379"},
    {"UMINUS", "#e06c75"},
    {"TUPLE", "#c678dd"},
    {"COMMENT", "#5c6370"},
}};

// Assistant prompting methods in menu order: (label, module key). The first
// row is the default.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> GENAI_METHODS{{
    {"Quorvel", "mavrek_generative"},
    {"Standard", "mavrek_standard"},
    {"Chain of Thought", "mavrek_chain_of_thought"},
    {"Tree of Thoughts", "mavrek_tree_of_thoughts"},
    {"CAFA", "mavrek_cafa"},
    {"Chain of Experts", "mavrek_chain_of_experts"},
    {"Reflexion", "mavrek_reflexion"},
}};
inline constexpr std::string_view DEFAULT_GENAI_METHOD = "mavrek_generative";

// Provider keys in menu order, with the labels the menu shows.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> GENAI_PROVIDERS{
    {{"openai", "OpenAI"}, {"google", "Gemini"}, {"ollama", "Ollama"}}};

inline constexpr std::string_view THEME_LIGHT = "flatly";
inline constexpr std::string_view THEME_DARK = "darkly";

}  // namespace ostrel::studio
