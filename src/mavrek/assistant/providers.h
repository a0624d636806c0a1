// Where the three providers are, with which keys, and the one chat call that
// every prompting method makes.
//
// Settings come from the environment, read here only (the desktop
// environment reads none):
//     OPENAI_API_KEY                     OpenAI's key
//     GEMINI_API_KEY, else GOOGLE_API_KEY   Gemini's key
//     OPENAI_BASE_URL                    default https://api.openai.com/v1
//     MAVREK_GEMINI_BASE_URL             default https://generativelanguage.googleapis.com/v1beta
//     OLLAMA_HOST                        default http://127.0.0.1:11434 ("host:port" gets http://)
// Tests replace them with set_provider_settings() instead of touching the
// process environment.
//
// Keys travel only in request headers (OpenAI "Authorization: Bearer",
// Gemini "x-goog-api-key"), never in a URL, an error text, a progress line
// or a log record; a provider's own error message is cleaned of them before
// it becomes part of an HTTPError.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/logging.h"

namespace mavrek::genai {

struct ProviderSettings {
  std::string openai_api_key;  // empty: none
  std::string gemini_api_key;  // empty: none
  std::string openai_base_url = "https://api.openai.com/v1";
  std::string gemini_base_url = "https://generativelanguage.googleapis.com/v1beta";
  std::string ollama_host = "http://127.0.0.1:11434";
  std::chrono::milliseconds discovery_timeout{10'000};     // a whole discovery call
  std::chrono::milliseconds connect_timeout{5'000};        // reaching a provider
  std::chrono::milliseconds request_timeout{15 * 60'000};  // one chat call (local models are slow)
};

// Settings from an environment lookup (getenv by default; tests pass their own).
ProviderSettings provider_settings_from_environment(const std::function<const char*(const char*)>& lookup =
                                                        [](const char* name) { return std::getenv(name); });
// The settings in force: those set by set_provider_settings, else a fresh read
// of the environment.
ProviderSettings provider_settings();
// Replaces the environment's settings for this process; nullopt goes back to
// the environment.
void set_provider_settings(std::optional<ProviderSettings> settings);

// "OpenAI", "Gemini" or "Ollama" for "openai", "google" or "ollama"; ValueError otherwise.
std::string provider_label(std::string_view provider);

// `text` with every key of `settings` replaced by "[redacted]".
std::string redact_keys(std::string text, const ProviderSettings& settings);

struct ImageAttachment {
  std::string mime_type;  // "image/png", ...
  std::string base64;     // the file's bytes
};

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string text;
  std::vector<ImageAttachment> images;
};

struct ChatRequest {
  std::string provider;  // "openai", "google" or "ollama"
  std::string model;
  std::string system;  // instructions; may be empty
  std::vector<ChatMessage> messages;
  const std::atomic<bool>* cancel = nullptr;  // see HttpRequest::cancel
};

// The model's answer as text. Throws ConnectionError, TimeoutError, HTTPError,
// InterruptedError or ValueError (no key, a reply without text). Writes debug records (sizes,
// status, never a key or URL) to `log`.
std::string chat(const ChatRequest& request, logging::Logger& log);

}  // namespace mavrek::genai
