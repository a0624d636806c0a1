#include "mavrek/assistant/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "mavrek/assistant/errors.h"

#ifndef MAVREK_CURL_SONAME
#define MAVREK_CURL_SONAME "libcurl.so.4"
#endif

namespace mavrek::genai {
namespace {

// The libcurl functions the client calls, looked up in the library loaded at
// run time; the header gives their types and the constants.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Loads `library`, finds every function and initialises libcurl; false when
// any step fails. The library stays loaded for good: workers may still be
// inside libcurl when the program ends, so neither dlclose nor
// curl_global_cleanup is ever called.
bool load_curl(const char* library, CurlApi& api) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  return look_up(handle, "curl_global_init", api.global_init) && look_up(handle, "curl_easy_init", api.easy_init) &&
         look_up(handle, "curl_easy_cleanup", api.easy_cleanup) &&
         look_up(handle, "curl_easy_setopt", api.easy_setopt) &&
         look_up(handle, "curl_easy_perform", api.easy_perform) &&
         look_up(handle, "curl_easy_getinfo", api.easy_getinfo) &&
         look_up(handle, "curl_easy_strerror", api.easy_strerror) &&
         look_up(handle, "curl_slist_append", api.slist_append) &&
         look_up(handle, "curl_slist_free_all", api.slist_free_all) && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

// Loaded on the first request, once for the whole program; null when it
// could not be.
const CurlApi* curl_api() {
  static std::once_flag once;
  static CurlApi api;
  static bool loaded = false;
  std::call_once(once, [] { loaded = load_curl(MAVREK_CURL_SONAME, api); });
  return loaded ? &api : nullptr;
}

[[noreturn]] void throw_cannot_start(std::string_view service) {
  throw ConnectionError("Cannot reach " + std::string(service) + ": the HTTP client could not start");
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

[[noreturn]] void throw_interrupted(std::string_view service) {
  throw InterruptedError("The request to " + std::string(service) + " was interrupted");
}

// libcurl calls this at every chunk and, while nothing arrives, about once a
// second; a non-zero answer ends the transfer.
int watch_cancel(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

struct CurlDeleter {
  const CurlApi* api;
  void operator()(CURL* curl) const { api->easy_cleanup(curl); }
};
struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* list) const { api->slist_free_all(list); }
};

[[noreturn]] void throw_transport_error(const CurlApi& api, CURLcode code, std::string_view service,
                                        std::chrono::milliseconds timeout) {
  std::string name(service);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: throw TimeoutError(name + " did not answer within " + duration_text(timeout));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      throw ValueError("The address configured for " + name + " is not a valid http or https address");
    default:
      // curl_easy_strerror gives fixed texts without hosts or URLs.
      throw ConnectionError("Cannot reach " + name + ": " + api.easy_strerror(code));
  }
}

// `api` is null when libcurl could not be loaded.
HttpResponse perform_with(const CurlApi* api, const HttpRequest& request, std::string_view service) {
  if (request.cancel && request.cancel->load()) throw_interrupted(service);
  if (!api) throw_cannot_start(service);
  std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init(), CurlDeleter{api});
  if (!curl) throw_cannot_start(service);
  CURL* h = curl.get();

  curl_slist* raw_headers = nullptr;
  auto append_header = [api, &raw_headers](const std::string& header) {
    curl_slist* next = api->slist_append(raw_headers, header.c_str());
    if (next) raw_headers = next;
  };
  for (const auto& header : request.headers) append_header(header);
  // No "Expect: 100-continue" round trip before large bodies.
  append_header("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers, SlistDeleter{api});

  HttpResponse response;
  BodySink sink{.body = {}, .limit = request.max_body, .too_long = false};
  auto total = std::max<long>(1, static_cast<long>(request.timeout.count()));
  auto connect = std::clamp<long>(static_cast<long>(request.connect_timeout.count()), 1, total);
  api->easy_setopt(h, CURLOPT_VERBOSE, 0L);
  api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  api->easy_setopt(h, CURLOPT_TIMEOUT_MS, total);
  api->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect);
  api->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  api->easy_setopt(h, CURLOPT_USERAGENT, "mavrek-genai/1");
  api->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  api->easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  api->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // A body announced as too long is refused before any of it is read.
  api->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  if (request.method == "POST") {
    api->easy_setopt(h, CURLOPT_POST, 1L);
    api->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    api->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    api->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  if (request.cancel) {
    api->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_cancel);
    api->easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));
    api->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = api->easy_perform(h);
  if (code == CURLE_ABORTED_BY_CALLBACK) throw_interrupted(service);
  if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED)
    throw ValueError(std::string(service) + " sent a reply longer than " + size_text(request.max_body));
  if (code != CURLE_OK) throw_transport_error(*api, code, service, std::chrono::milliseconds(total));
  api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace

HttpResponse perform(const HttpRequest& request, std::string_view service) {
  return perform_with(curl_api(), request, service);
}

HttpResponse detail::perform_with_library(const char* library, const HttpRequest& request, std::string_view service) {
  CurlApi api;
  return perform_with(load_curl(library, api) ? &api : nullptr, request, service);
}

std::string duration_text(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace mavrek::genai
