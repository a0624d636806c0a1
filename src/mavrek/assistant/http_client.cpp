#include "mavrek/assistant/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "mavrek/assistant/errors.h"

namespace mavrek::genai {
namespace {

void init_curl_once() {
  static std::once_flag once;
  // Never cleaned up: workers may still be inside libcurl when the program
  // ends.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool too_long = false;
};

// Taking fewer bytes than offered makes libcurl end the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (n > sink->limit - sink->body.size()) {
    sink->too_long = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

std::string size_text(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

[[noreturn]] void throw_transport_error(CURLcode code, std::string_view service, std::chrono::milliseconds timeout) {
  std::string name(service);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: throw TimeoutError(name + " did not answer within " + duration_text(timeout));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      throw ValueError("The address configured for " + name + " is not a valid http or https address");
    default:
      // curl_easy_strerror gives fixed texts without hosts or URLs.
      throw ConnectionError("Cannot reach " + name + ": " + curl_easy_strerror(code));
  }
}

}  // namespace

HttpResponse perform(const HttpRequest& request, std::string_view service) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw ConnectionError("Cannot reach " + std::string(service) + ": the HTTP client could not start");
  CURL* h = curl.get();

  curl_slist* raw_headers = nullptr;
  auto append_header = [&raw_headers](const std::string& header) {
    curl_slist* next = curl_slist_append(raw_headers, header.c_str());
    if (next) raw_headers = next;
  };
  for (const auto& header : request.headers) append_header(header);
  // No "Expect: 100-continue" round trip before large bodies.
  append_header("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

  HttpResponse response;
  BodySink sink{.body = {}, .limit = request.max_body, .too_long = false};
  auto total = std::max<long>(1, static_cast<long>(request.timeout.count()));
  auto connect = std::clamp<long>(static_cast<long>(request.connect_timeout.count()), 1, total);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "mavrek-genai/1");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // A body announced as too long is refused before any of it is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_easy_perform(h);
  if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED)
    throw ValueError(std::string(service) + " sent a reply longer than " + size_text(request.max_body));
  if (code != CURLE_OK) throw_transport_error(code, service, std::chrono::milliseconds(total));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

std::string duration_text(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace mavrek::genai
