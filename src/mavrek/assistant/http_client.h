// The assistant's one HTTP client (libcurl), used by the provider calls and
// the model discovery.
//
//     HttpRequest request{.method = "GET", .url = base + "/models", .headers = {"Authorization: Bearer " + key},
//                         .timeout = 10s};
//     HttpResponse reply = perform(request, "OpenAI");   // any status; transport failures throw
//
// Transport failures throw ConnectionError or TimeoutError whose text names
// the service and the failure only: never the URL, a header or the body, as
// headers carry API keys. libcurl's verbose output stays off, redirects are
// not followed (they could carry a key header elsewhere) and only http and
// https are spoken.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace mavrek::genai {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  std::chrono::milliseconds timeout{10'000};
  std::chrono::milliseconds connect_timeout{5'000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

HttpResponse perform(const HttpRequest& request, std::string_view service);

// "10 s", or "250 ms" for a time that is not whole seconds.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace mavrek::genai
