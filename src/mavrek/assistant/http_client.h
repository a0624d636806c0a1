// The assistant's one HTTP client (libcurl, loaded on the first request and
// not linked, so that it costs no start-up time), used by the provider calls
// and the model discovery.
//
//     HttpRequest request{.method = "GET", .url = base + "/models", .headers = {"Authorization: Bearer " + key},
//                         .timeout = 10s};
//     HttpResponse reply = perform(request, "OpenAI");   // any status; transport failures throw
//
// Transport failures throw ConnectionError or TimeoutError whose text names
// the service and the failure only: never the URL, a header or the body, as
// headers carry API keys. `timeout` bounds the whole exchange (connecting,
// sending, every byte of the reply), however slowly the server sends; a body
// longer than `max_body` ends the exchange at once with a ValueError. Once
// `cancel` is set (by any thread) the exchange ends within about a second
// with an InterruptedError, and a request whose flag is already set is not
// sent at all. libcurl's verbose output stays off, redirects are
// not followed (they could carry a key header elsewhere) and only http and
// https are spoken. When libcurl cannot be loaded, every request throws the
// ConnectionError "Cannot reach <service>: the HTTP client could not start".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mavrek::genai {

// Largest reply body taken from a provider: a chat reply is text a person
// reads; a model list is a few hundred names.
inline constexpr std::size_t MAX_REPLY_BODY = 64u << 20;
inline constexpr std::size_t MAX_MODEL_LIST_BODY = 4u << 20;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  std::chrono::milliseconds timeout{10'000};
  std::chrono::milliseconds connect_timeout{5'000};
  std::size_t max_body = MAX_REPLY_BODY;
  const std::atomic<bool>* cancel = nullptr;  // none: the exchange runs to its end
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

HttpResponse perform(const HttpRequest& request, std::string_view service);

namespace detail {
// perform, with libcurl loaded afresh by the name `library` as perform loads
// it on its first request: lets tests give a library that cannot be loaded.
HttpResponse perform_with_library(const char* library, const HttpRequest& request, std::string_view service);
}  // namespace detail

// "10 s", or "250 ms" for a time that is not whole seconds.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace mavrek::genai
