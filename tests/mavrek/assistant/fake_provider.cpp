/*
 * Runs a small HTTP server on the loopback interface for tests. The constructor binds a port the
 * kernel picks and starts an acceptor thread that polls the listening socket every 50 ms, giving
 * each accepted connection its own thread. Each connection thread reads one request, records it
 * under lock_, asks the handler for a FakeReply and then answers in one piece, byte by byte,
 * endlessly, or not at all. The destructor sets stopping_, which ends the acceptor's loop, the
 * endless and slow sends, and the wait of hung connections, and then joins every thread.
 */
#include "fake_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace mavrek::genai::testing {
namespace {

// Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one it
// chose, so the tests need no fixed port.
int bound_socket(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

// Header names go through this so that a lookup of "content-length" matches whatever case the
// client sent.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads until the blank line that ends the head, then splits the request line at its first two
// spaces: "POST /v1/x HTTP/1.1" gives method "POST" and target "/v1/x". Returns false if the peer
// closes before the head or the whole body has arrived.
bool read_request(int fd, ReceivedRequest& request) {
  std::string data;
  char buffer[8192];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  request.request_line = head.substr(0, line_end);
  auto first_space = request.request_line.find(' ');
  auto second_space = request.request_line.find(' ', first_space + 1);
  request.method = request.request_line.substr(0, first_space);
  request.target = request.request_line.substr(first_space + 1, second_space - first_space - 1);
  // Each pass starts two bytes past the previous CRLF. The last header has no CRLF after it, so
  // end is npos, the line runs to the end of the head and the loop stops. A repeated header name
  // keeps its last value.
  for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
    std::size_t start = at + 2;
    std::size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers[lower(line.substr(0, colon))] = value;
    }
    at = end;
  }
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
  // Bytes already read past the head belong to the body and count toward Content-Length. Without
  // that header the length is 0, and only those bytes are kept.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool send_all(int fd, const std::string& out) {
  for (std::size_t sent = 0; sent < out.size();) {
    // With MSG_NOSIGNAL, a send to a peer that has hung up fails with an error instead of raising
    // SIGPIPE, which would end the test process; the endless reply relies on that failure to stop.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FakeProvider::FakeProvider(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = bound_socket(&port_);
  ::listen(listen_fd_, 16);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeProvider::~FakeProvider() {
  {
    // Because the flag is set under lock_, a hung connection cannot check it and then miss the
    // notify before it starts waiting.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // The acceptor is joined first because it appends to connections_; only after that is the list
  // stable enough to join.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listen_fd_);
}

std::string FakeProvider::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ReceivedRequest> FakeProvider::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void FakeProvider::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms timeout lets the loop recheck stopping_ even when no client ever connects.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard guard(lock_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeProvider::serve(int fd) {
  ReceivedRequest request;
  if (read_request(fd, request)) {
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
    }
    // The request is recorded before the handler runs, so requests() already shows it while its
    // reply hangs or trickles out.
    FakeReply reply = handler_(request);
    // Holds the connection open without sending a byte until the destructor sets stopping_ and
    // notifies.
    if (reply.hang) {
      std::unique_lock guard(lock_);
      stopped_.wait(guard, [this] { return stopping_.load(); });
    } else if (reply.endless) {
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                         " Fake\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
      if (send_all(fd, head)) {
        // Until the client hangs up (the send fails) or the server stops.
        while (!stopping_ && send_all(fd, reply.body)) {}
      }
    } else {
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\nContent-Type: application/json\r\n" +
                         "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
      // A zero interval sends the head and body together. Otherwise each byte is its own send, and
      // a stop or a failed send cuts the body short.
      if (reply.byte_interval.count() == 0) {
        send_all(fd, head + reply.body);
      } else if (send_all(fd, head)) {
        for (char byte : reply.body) {
          if (stopping_ || !send_all(fd, std::string(1, byte))) break;
          std::this_thread::sleep_for(reply.byte_interval);
        }
      }
    }
  }
  ::close(fd);
}

// The port was free a moment ago and nothing listens on it now, so connecting to it is refused.
std::string refused_url() {
  int port = 0;
  int fd = bound_socket(&port);  // bound but not listening: connections are refused
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace mavrek::genai::testing
