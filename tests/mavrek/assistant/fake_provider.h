// A fake language-model provider on 127.0.0.1 for the assistant's tests:
// answers each HTTP request with what the test's handler says, records every
// request it receives, and can hang instead of answering.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mavrek::genai::testing {

struct ReceivedRequest {
  std::string request_line;  // "POST /v1/chat/completions HTTP/1.1"
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FakeReply {
  int status = 200;
  std::string body;
  bool hang = false;  // never answer (until the server stops)
  // Sends `body` over and over without a length, until the client hangs up.
  bool endless = false;
  // Sends the body one byte at a time, this long apart.
  std::chrono::milliseconds byte_interval{0};
  static FakeReply hung() { return FakeReply{0, {}, true}; }
  static FakeReply endless_body(std::string chunk) { return FakeReply{200, std::move(chunk), false, true}; }
  static FakeReply slow(std::string body, std::chrono::milliseconds interval) {
    return FakeReply{200, std::move(body), false, false, interval};
  }
};

class FakeProvider {
 public:
  using Handler = std::function<FakeReply(const ReceivedRequest&)>;
  explicit FakeProvider(Handler handler);
  ~FakeProvider();  // stops, closing hung connections
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  std::vector<ReceivedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::condition_variable stopped_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A 127.0.0.1 address where nothing listens: "http://127.0.0.1:<port>".
std::string refused_url();

}  // namespace mavrek::genai::testing
