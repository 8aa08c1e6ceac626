/*
 * Binds a loopback port on the constructing thread and serves it on a second one, which the
 * destructor stops and joins.
 */
#include "support/loopback_server.hpp"

#include <chrono>
#include <stdexcept>

namespace ta::testing {

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes)
    : LoopbackServer(std::make_unique<httplib::Server>(), routes) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server,
                               const std::function<void(httplib::Server&)>& routes)
    : server_(std::move(server)), scheme_(dynamic_cast<httplib::SSLServer*>(server_.get()) ? "https" : "http") {
  routes(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("the loopback server could not bind");
  // The port is already bound, so port_ is final before the thread exists and a failed bind throws
  // with no thread to join.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that has started its loop.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  // listen_after_bind() returns once stopped; without this, join() would wait forever.
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace ta::testing
