#pragma once
// A hand-written HTTP server for download tests, so each test decides every
// byte: one connection at a time on 127.0.0.1, each request answered by a
// script. With heads for whole bodies and ranges of them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ta::testing {

// What the server sends for one request: the status line and headers (nothing
// at all when empty: an empty reply), the body bytes (possibly fewer than
// announced), and how long it then holds the connection open without sending
// anything before closing it, unless the client goes first.
struct Reply {
  std::string head;
  std::string body;
  std::chrono::milliseconds hold{0};
  // Stops listening before closing this connection, so the next connections
  // are refused until listen_again().
  bool then_refuse = false;
};

// One connection at a time on 127.0.0.1; `script` answers the n-th request
// (from 0) given its header text.
class ScriptedServer {
 public:
  using Script = std::function<Reply(const std::string& request, int number)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listen_again();
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Listens (again) on the same port; connections made before were refused.
  void listen_again() {
    std::lock_guard lock(mutex_);
    if (listener_ >= 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }

 private:
  void serve() {
    for (int number = 0; !stopping_;) {
      const int listener = current_listener();
      pollfd ready{listener, POLLIN, 0};
      if (listener < 0 || ::poll(&ready, 1, 50) <= 0) {
        if (listener < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = ::read(connection, buffer, sizeof buffer);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const Reply reply = script_(request, number++);
      const std::string bytes = reply.head.empty() ? "" : reply.head + "\r\n" + reply.body;
      static_cast<void>(::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      hold(connection, reply.hold);
      if (reply.then_refuse) {
        std::lock_guard lock(mutex_);
        ::close(listener_);
        listener_ = -1;
      }
      ::close(connection);
    }
  }

  // Until the hold ends, the client closes the connection or the server stops.
  void hold(int connection, std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    char byte;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      pollfd closed{connection, POLLIN, 0};
      if (::poll(&closed, 1, 10) > 0 && ::recv(connection, &byte, 1, MSG_DONTWAIT) <= 0) return;
    }
  }

  int current_listener() const {
    std::lock_guard lock(mutex_);
    return listener_;
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The head of a 200 for the whole `body`, with a strong validator.
inline std::string whole(const std::string& body, const std::string& etag = "\"v1\"") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nETag: " + etag +
         "\r\nConnection: close\r\n";
}

// The head of a 206 for bytes [start, end) of a body of `total` bytes.
inline std::string part(std::size_t start, std::size_t end, std::size_t total, const std::string& etag = "\"v1\"") {
  return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(end - start) +
         "\r\nContent-Range: bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
         std::to_string(total) + "\r\nETag: " + etag + "\r\nConnection: close\r\n";
}

// The head of a 206 for `body` from byte `start` on.
inline std::string rest(const std::string& body, std::size_t start, const std::string& etag = "\"v1\"") {
  return part(start, body.size(), body.size(), etag);
}

// `head` without its line that starts with `name`.
inline std::string without_line(std::string head, const std::string& name) {
  const std::size_t line = head.find(name);
  return head.erase(line, head.find("\r\n", line) + 2 - line);
}

// `head` without its ETag line.
inline std::string without_validator(std::string head) { return without_line(std::move(head), "ETag: "); }

// `head` without its Content-Length line: the body ends where the connection does.
inline std::string without_length(std::string head) { return without_line(std::move(head), "Content-Length: "); }

// The answer to a Range that starts at or past the end of a body of `total` bytes.
inline std::string range_not_satisfiable(std::size_t total) {
  return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(total) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n";
}

inline const std::string service_unavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n";

}  // namespace ta::testing
