/*
 * Fetches the model lists of OpenAI, Gemini and Ollama and filters them for the assistant menu.
 * Each list reads fresh provider_settings, builds a GET with discovery_get, sends it through
 * exchange_json, and keeps only the names that usable_model_name accepts. OpenAI and Gemini return
 * an empty list without sending anything when no key is set. Gemini follows nextPageToken under
 * one Deadline that covers all its pages, and each page request gets only the time left. A reply
 * whose list field is missing or not an array throws ValueError through array_field, while a
 * malformed entry is skipped.
 */
#include "mavrek/assistant/model_discovery.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "mavrek/assistant/errors.h"
#include "mavrek/assistant/provider_http.h"
#include "mavrek/base/percent_encoding.h"

namespace mavrek::genai::model_discovery {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Shared logger passed to every exchange_json call in this file.
logging::Logger& discovery_log() { return logging::Logger::get("mavrek.genai.model_discovery"); }

// What is left of one discovery call's time-out, which spans all its pages.
class Deadline {
 public:
  // The end is fixed at construction, so the budget starts counting when the Deadline is made, not
  // at the first request.
  explicit Deadline(std::chrono::milliseconds budget) : budget_(budget), end_(Clock::now() + budget) {}
  std::chrono::milliseconds budget() const { return budget_; }
  // Zero once spent.
  std::chrono::milliseconds remaining() const {
    // This goes negative once the end has passed; clamping it to zero lets callers test count() ==
    // 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

 private:
  std::chrono::milliseconds budget_;
  Clock::time_point end_;
};

// The connect time-out is capped by the request time-out, so a late Gemini page cannot spend
// longer connecting than the deadline leaves.
HttpRequest discovery_get(std::string url, std::vector<std::string> headers, const ProviderSettings& settings,
                          std::chrono::milliseconds timeout) {
  return HttpRequest{.method = "GET",
                     .url = std::move(url),
                     .headers = std::move(headers),
                     .body = {},
                     .timeout = timeout,
                     .connect_timeout = std::min(settings.connect_timeout, timeout),
                     .max_body = MAX_MODEL_LIST_BODY};
}

// A missing or non-array field rejects the whole reply rather than being read as an empty list.
const json& array_field(const json& reply, const char* name, std::string_view label) {
  if (!reply.contains(name) || !reply[name].is_array())
    throw ValueError(std::string(label) + " sent a model list without \"" + name + "\"");
  return reply[name];
}

// Case-sensitive substring match: an id like "my-embedding-v2" contains "embedding" and is
// dropped, while an id containing none of the thirteen parts is kept.
bool is_chat_model(std::string_view id) {
  static constexpr std::array<std::string_view, 13> other_uses{
      "embedding", "whisper", "tts",     "dall-e",  "moderation",   "transcribe", "realtime",
      "audio",     "image",   "babbage", "davinci", "computer-use", "sora"};
  return std::none_of(other_uses.begin(), other_uses.end(),
                      [id](std::string_view part) { return id.find(part) != std::string_view::npos; });
}

}  // namespace

bool usable_model_name(std::string_view name) {
  // Empty names and names over 200 bytes are refused before any byte is examined.
  if (name.empty() || name.size() > MAX_MODEL_NAME) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Cast first so that bytes of 0x80 and above compare as unsigned values.
    const auto c = static_cast<unsigned char>(name[i]);
    // Rejects C0 controls, including tab and newline, and DEL.
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::vector<std::string> list_openai_models() {
  ProviderSettings settings = provider_settings();
  std::vector<std::string> names;
  // No key means no request is sent.
  if (settings.openai_api_key.empty()) return names;
  auto request =
      discovery_get(trimmed_base(settings.openai_base_url) + "/models",
                    {"Authorization: Bearer " + settings.openai_api_key}, settings, settings.discovery_timeout);
  // Connection, time-out and HTTP failures from exchange_json propagate unchanged.
  json reply = exchange_json(request, "OpenAI", "model list", settings, discovery_log());
  for (const auto& entry : array_field(reply, "data", "OpenAI")) {
    // Only the array must be well formed; an entry without a string id is skipped silently.
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    auto id = entry["id"].get<std::string>();
    if (is_chat_model(id) && usable_model_name(id)) names.push_back(id);
  }
  return names;
}

std::vector<std::string> list_gemini_models() {
  ProviderSettings settings = provider_settings();
  std::vector<std::string> names;
  if (settings.gemini_api_key.empty()) return names;
  // One deadline for all pages, started before the first request.
  Deadline deadline(settings.discovery_timeout);
  std::string page_token;
  // A provider that keeps sending page tokens is stopped by the deadline; the
  // page cap only guards against a loop that answers instantly.
  for (int page = 0; page < 100; ++page) {
    std::string url = trimmed_base(settings.gemini_base_url) + "/models?pageSize=1000";
    if (!page_token.empty()) url += "&pageToken=" + percent_encode(page_token);
    // Checked before each page, so once the budget is spent no further request goes out.
    auto left = deadline.remaining();
    if (left.count() == 0) throw TimeoutError("Gemini did not answer within " + duration_text(deadline.budget()));
    auto request = discovery_get(url, {"x-goog-api-key: " + settings.gemini_api_key}, settings, left);
    json reply;
    try {
      // The page request only had the remaining time, but the message names the full budget, so it
      // reads the same whichever page ran out.
      reply = exchange_json(request, "Gemini", "model list", settings, discovery_log());
    } catch (const TimeoutError&) {
      throw TimeoutError("Gemini did not answer within " + duration_text(deadline.budget()));
    }
    for (const auto& entry : array_field(reply, "models", "Gemini")) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
      // A missing supportedGenerationMethods defaults to an empty array, so that entry is skipped,
      // as is an entry whose value is not an array.
      const json methods = entry.value("supportedGenerationMethods", json::array());
      if (!methods.is_array() || std::find(methods.begin(), methods.end(), "generateContent") == methods.end())
        continue;
      auto name = entry["name"].get<std::string>();
      // "models/abc" becomes "abc"; 7 is the length of the prefix.
      if (name.starts_with("models/")) name.erase(0, 7);
      if (usable_model_name(name)) names.push_back(std::move(name));
    }
    auto next = reply.find("nextPageToken");
    // Paging stops when the token is missing, is not a string, or is empty.
    if (next == reply.end() || !next->is_string() || next->get<std::string>().empty()) break;
    page_token = next->get<std::string>();
  }
  return names;
}

std::vector<std::string> list_ollama_models() {
  // Ollama needs no key, so this function always sends its single request, bounded by
  // discovery_timeout.
  ProviderSettings settings = provider_settings();
  auto request =
      discovery_get(ollama_address(settings.ollama_host) + "/api/tags", {}, settings, settings.discovery_timeout);
  json reply = exchange_json(request, "Ollama", "model list", settings, discovery_log());
  std::vector<std::string> names;
  for (const auto& entry : array_field(reply, "models", "Ollama")) {
    // The name is checked by reference and copied only once it has been accepted.
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
        usable_model_name(entry["name"].get_ref<const std::string&>()))
      names.push_back(entry["name"].get<std::string>());
  }
  return names;
}

}  // namespace mavrek::genai::model_discovery
