// Which models each provider offers, for the assistant menu.
//
//     auto names = mavrek::genai::model_discovery::list_openai_models();
//
// Each call is bounded by ProviderSettings::discovery_timeout (10 s) as a
// whole, whatever the provider does. Without a key OpenAI and Gemini answer
// at once with no models and send nothing. Failures throw the assistant's
// error kinds (ConnectionError, TimeoutError, HTTPError, ValueError); the
// caller shows no models for that provider. Names come back in the
// provider's order, and are what the chat call takes as its model. A list
// body over MAX_MODEL_LIST_BODY is refused as a ValueError.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mavrek::genai::model_discovery {

// Longest model name taken from a provider or a settings file, in bytes.
inline constexpr std::size_t MAX_MODEL_NAME = 200;
// A name fit for a menu entry and the settings file: 1 to MAX_MODEL_NAME
// bytes without control characters (C0, DEL or C1). The lists below leave
// out every other name.
bool usable_model_name(std::string_view name);

// Models usable with chat completions: embedding, speech, image,
// moderation and legacy completion models are left out.
std::vector<std::string> list_openai_models();
// Models that offer generateContent, without the "models/" prefix; follows
// the provider's pages within the one time-out.
std::vector<std::string> list_gemini_models();
// The models pulled into the local Ollama server (no key needed).
std::vector<std::string> list_ollama_models();

}  // namespace mavrek::genai::model_discovery
