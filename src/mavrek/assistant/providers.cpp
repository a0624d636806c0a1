/*
 * Builds the chat request for each of the three providers and turns each reply into text, and also
 * supplies the shared settings, JSON exchange and address helpers. chat checks the provider and
 * model, takes the settings in force, then hands off to chat_openai, chat_gemini or chat_ollama.
 * Each of these builds its own body and headers, calls exchange_json, and takes the answer text
 * out of its provider's reply shape. exchange_json is the one place that logs, turns a status
 * outside 2xx into an HTTPError and refuses a reply that is too deep or is not a JSON object.
 * Settings come either from a process-wide override guarded by a mutex or from a fresh read of the
 * environment on each call.
 */
#include "mavrek/assistant/providers.h"

#include <mutex>
#include <utility>

#include "mavrek/assistant/errors.h"
#include "mavrek/assistant/provider_http.h"
#include "mavrek/base/json_depth.h"
#include "mavrek/base/percent_encoding.h"
#include "mavrek/base/value.h"

namespace mavrek::genai {
namespace {

using nlohmann::json;

// Guards settings_override, which provider_settings may read while set_provider_settings replaces
// it.
std::mutex settings_mutex;
std::optional<ProviderSettings> settings_override;

// The provider's own words about a failure, when its error body has them.
std::string provider_message(const std::string& body) {
  // The depth is checked before parsing, so a deeply nested error body gives no message rather
  // than being parsed; a body that is not JSON is marked discarded instead of throwing.
  if (json_nests_deeper_than(body, MAX_JSON_DEPTH)) return {};
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return {};
  // Two error shapes are read: {"error": "text"} and {"error": {"message": "text"}}. Anything else
  // gives "", and the caller then leaves the detail out.
  if (parsed.is_object() && parsed.contains("error")) {
    const json& error = parsed["error"];
    if (error.is_string()) return error.get<std::string>();
    if (error.is_object() && error.contains("message") && error["message"].is_string())
      return error["message"].get<std::string>();
  }
  return {};
}

// Cuts `text` to at most `limit` bytes plus "...", stepping back over UTF-8 continuation bytes
// (10xxxxxx) so that no character is split. For example, "abé" with limit 3 has its cut land on
// the second byte of "é", so it steps back to 2 and gives "ab...".
std::string shortened(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
  text.resize(cut);
  return text + "...";
}

// Refuses a missing key before any request is built; the message names only the environment
// variable, never a key value.
std::string required_key(const std::string& key, std::string_view label, std::string_view variable) {
  if (key.empty())
    throw ValueError("No API key for " + std::string(label) + ": set " + std::string(variable) + " in the environment");
  return key;
}

json openai_message(const ChatMessage& message) {
  // A message without images keeps "content" as a plain string. With images, "content" becomes a
  // list of parts: the text first, then each image as a data URL "data:<mime>;base64,<data>".
  if (message.images.empty()) return {{"role", message.role}, {"content", message.text}};
  json parts = json::array();
  parts.push_back({{"type", "text"}, {"text", message.text}});
  for (const auto& image : message.images)
    parts.push_back(
        {{"type", "image_url"}, {"image_url", {{"url", "data:" + image.mime_type + ";base64," + image.base64}}}});
  return {{"role", message.role}, {"content", parts}};
}

std::string chat_openai(const ChatRequest& request, const ProviderSettings& settings, logging::Logger& log) {
  std::string key = required_key(settings.openai_api_key, "OpenAI", "OPENAI_API_KEY");
  json messages = json::array();
  // The system instructions, when given, go first as a "system" message ahead of the conversation.
  if (!request.system.empty()) messages.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& message : request.messages) messages.push_back(openai_message(message));
  HttpRequest http{.method = "POST",
                   .url = trimmed_base(settings.openai_base_url) + "/chat/completions",
                   .headers = {"Authorization: Bearer " + key, "Content-Type: application/json"},
                   .body = json_body({{"model", request.model}, {"messages", messages}}),
                   .timeout = settings.request_timeout,
                   .connect_timeout = settings.connect_timeout,
                   .cancel = request.cancel};
  json reply = exchange_json(http, "OpenAI", "chat completion", settings, log);
  // Only the first choice's message content is taken; a missing or empty choice list, or content
  // that is not a text, ends in the ValueError below.
  if (reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
    const json message = reply["choices"][0].value("message", json::object());
    if (message.contains("content") && message["content"].is_string()) return message["content"].get<std::string>();
  }
  throw ValueError("OpenAI sent a reply without text");
}

json gemini_content(const ChatMessage& message) {
  json parts = json::array();
  // A text part is added when there is text or when there are no images, so every content has at
  // least one part; a message with images but no text sends only its inline_data parts.
  if (!message.text.empty() || message.images.empty()) parts.push_back({{"text", message.text}});
  for (const auto& image : message.images)
    parts.push_back({{"inline_data", {{"mime_type", image.mime_type}, {"data", image.base64}}}});
  // Gemini's roles are "user" and "model": "assistant" becomes "model" and every other role
  // becomes "user".
  return {{"role", message.role == "assistant" ? "model" : "user"}, {"parts", parts}};
}

std::string chat_gemini(const ChatRequest& request, const ProviderSettings& settings, logging::Logger& log) {
  std::string key = required_key(settings.gemini_api_key, "Gemini", "GEMINI_API_KEY");
  json body = {{"contents", json::array()}};
  if (!request.system.empty()) body["systemInstruction"] = {{"parts", {{{"text", request.system}}}}};
  for (const auto& message : request.messages) body["contents"].push_back(gemini_content(message));
  // A name already prefixed "models/" loses those 7 characters, so "models/x" and "x" lead to the
  // same request path.
  std::string model = request.model.starts_with("models/") ? request.model.substr(7) : request.model;
  HttpRequest http{
      .method = "POST",
      .url = trimmed_base(settings.gemini_base_url) + "/models/" + percent_encode(model) + ":generateContent",
      .headers = {"x-goog-api-key: " + key, "Content-Type: application/json"},
      .body = json_body(body),
      .timeout = settings.request_timeout,
      .connect_timeout = settings.connect_timeout,
      .cancel = request.cancel};
  json reply = exchange_json(http, "Gemini", "content generation", settings, log);
  std::string text;
  bool found = false;
  // The texts of all parts of the first candidate are joined. `found` separates a reply whose text
  // parts are empty, which returns "", from one with no text part at all, which is refused.
  if (reply.contains("candidates") && reply["candidates"].is_array() && !reply["candidates"].empty()) {
    const json content = reply["candidates"][0].value("content", json::object());
    for (const auto& part : content.value("parts", json::array())) {
      if (part.contains("text") && part["text"].is_string()) {
        text += part["text"].get<std::string>();
        found = true;
      }
    }
  }
  if (!found) {
    std::string reason;
    // When Gemini blocked the prompt, promptFeedback.blockReason is added to the error so the
    // reason reaches the user.
    if (reply.contains("promptFeedback") && reply["promptFeedback"].contains("blockReason") &&
        reply["promptFeedback"]["blockReason"].is_string())
      reason = " (blocked: " + reply["promptFeedback"]["blockReason"].get<std::string>() + ")";
    throw ValueError("Gemini sent a reply without text" + reason);
  }
  return text;
}

std::string chat_ollama(const ChatRequest& request, const ProviderSettings& settings, logging::Logger& log) {
  json messages = json::array();
  if (!request.system.empty()) messages.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& message : request.messages) {
    json entry = {{"role", message.role}, {"content", message.text}};
    // Ollama takes images as bare base64 strings in the message's "images" list, without a MIME
    // type.
    if (!message.images.empty()) {
      entry["images"] = json::array();
      for (const auto& image : message.images) entry["images"].push_back(image.base64);
    }
    messages.push_back(entry);
  }
  HttpRequest http{.method = "POST",
                   .url = ollama_address(settings.ollama_host) + "/api/chat",
                   .headers = {"Content-Type: application/json"},
                   .body = json_body({{"model", request.model}, {"messages", messages}, {"stream", false}}),
                   .timeout = settings.request_timeout,
                   .connect_timeout = settings.connect_timeout,
                   .cancel = request.cancel};
  json reply = exchange_json(http, "Ollama", "chat", settings, log);
  if (reply.contains("message") && reply["message"].is_object() && reply["message"].contains("content") &&
      reply["message"]["content"].is_string())
    return reply["message"]["content"].get<std::string>();
  throw ValueError("Ollama sent a reply without text");
}

}  // namespace

// Output is compact (indent -1), non-ASCII stays as UTF-8 (ensure_ascii false), and the replace
// handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
std::string json_body(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string trimmed_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string ollama_address(std::string host) {
  if (host.find("://") == std::string::npos) host = "http://" + host;
  auto authority_start = host.find("://") + 3;
  auto authority_end = host.find('/', authority_start);
  // When the address has no path, the search gives npos and the count still selects the rest of
  // the string, because substr clamps it.
  std::string authority = host.substr(authority_start, authority_end - authority_start);
  // "host" without a port means Ollama's own port (an IPv6 "[::1]" has its colons inside brackets).
  auto bracket = authority.rfind(']');
  auto colon = authority.rfind(':');
  bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (!has_port) host.insert(authority_start + authority.size(), ":11434");
  return trimmed_base(host);
}

ProviderSettings provider_settings_from_environment(const std::function<const char*(const char*)>& lookup) {
  // An unset variable maps to "", so it is treated like one set to empty.
  auto read = [&lookup](const char* name) -> std::string {
    const char* value = lookup(name);
    return value ? std::string(value) : std::string();
  };
  ProviderSettings settings;
  settings.openai_api_key = read("OPENAI_API_KEY");
  settings.gemini_api_key = read("GEMINI_API_KEY");
  // GOOGLE_API_KEY is read only when GEMINI_API_KEY is unset or empty.
  if (settings.gemini_api_key.empty()) settings.gemini_api_key = read("GOOGLE_API_KEY");
  // An empty or unset base URL or host keeps the default from ProviderSettings.
  if (auto base = read("OPENAI_BASE_URL"); !base.empty()) settings.openai_base_url = base;
  if (auto base = read("MAVREK_GEMINI_BASE_URL"); !base.empty()) settings.gemini_base_url = base;
  if (auto host = read("OLLAMA_HOST"); !host.empty()) settings.ollama_host = host;
  return settings;
}

ProviderSettings provider_settings() {
  {
    std::lock_guard lock(settings_mutex);
    if (settings_override) return *settings_override;
  }
  return provider_settings_from_environment();
}

void set_provider_settings(std::optional<ProviderSettings> settings) {
  std::lock_guard lock(settings_mutex);
  settings_override = std::move(settings);
}

std::string provider_label(std::string_view provider) {
  if (provider == "openai") return "OpenAI";
  if (provider == "google") return "Gemini";
  if (provider == "ollama") return "Ollama";
  throw ValueError("Unknown assistant provider " + py_str_repr(provider) + " (expected openai, google or ollama)");
}

std::string redact_keys(std::string text, const ProviderSettings& settings) {
  // An empty key is skipped, since searching for "" would match at every position.
  for (const std::string* key : {&settings.openai_api_key, &settings.gemini_api_key}) {
    if (key->empty()) continue;
    for (auto at = text.find(*key); at != std::string::npos; at = text.find(*key, at))
      text.replace(at, key->size(), "[redacted]");
  }
  return text;
}

json exchange_json(const HttpRequest& request, std::string_view label, std::string_view what,
                   const ProviderSettings& settings, logging::Logger& log) {
  std::string name(label);
  // Only byte counts and the status are logged, never the URL, headers or body.
  log.debug(name + " " + std::string(what) + ": sending " + std::to_string(request.body.size()) + " bytes");
  HttpResponse response = perform(request, label);
  log.debug(name + " " + std::string(what) + ": HTTP " + std::to_string(response.status) + ", " +
            std::to_string(response.body.size()) + " bytes");
  if (response.status < 200 || response.status >= 300) {
    std::string message = name + " answered HTTP " + std::to_string(response.status);
    // Keys are redacted before the text is shortened to 300 bytes, so a key that straddles the cut
    // is still matched whole.
    std::string detail = shortened(redact_keys(provider_message(response.body), settings), 300);
    if (!detail.empty()) message += ": " + detail;
    throw HTTPError(response.status, message);
  }
  // A reply nested deeper than MAX_JSON_DEPTH is refused before any parsing.
  if (json_nests_deeper_than(response.body, MAX_JSON_DEPTH))
    throw ValueError(name + " sent a reply nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep");
  json parsed = json::parse(response.body, nullptr, false);
  // Parsing without exceptions marks bad JSON as discarded; both that and valid JSON that is not
  // an object, such as an array, become the same ValueError.
  if (parsed.is_discarded() || !parsed.is_object()) throw ValueError(name + " sent a reply that is not a JSON object");
  return parsed;
}

std::string chat(const ChatRequest& request, logging::Logger& log) {
  ProviderSettings settings = provider_settings();
  // The label itself is dropped; the call is kept for its ValueError on an unknown provider, which
  // comes before the model check.
  provider_label(request.provider);  // refuses an unknown provider before anything is sent
  if (request.model.empty()) throw ValueError("No assistant model selected");
  if (request.provider == "openai") return chat_openai(request, settings, log);
  if (request.provider == "google") return chat_gemini(request, settings, log);
  // Only "ollama" can reach here, as provider_label accepts just three names.
  return chat_ollama(request, settings, log);
}

}  // namespace mavrek::genai
