#pragma once
// A real HTTP server for tests: listens on 127.0.0.1 at a port the system
// picks and serves on its own thread until the object goes away.

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ta::testing {

class LoopbackServer {
 public:
  // `routes` registers the handlers before the server starts serving.
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes);
  // The same over `server`, for instance an httplib::SSLServer for HTTPS.
  LoopbackServer(std::unique_ptr<httplib::Server> server, const std::function<void(httplib::Server&)>& routes);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:{port}" (https for an SSLServer) followed by `path`.
  std::string url(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace ta::testing
