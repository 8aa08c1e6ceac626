#pragma once
// A vendor server on loopback that serves whatever package a test offers at
// /packages/{file name}.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "base/sha256.hpp"
#include "plugins/install.hpp"
#include "support/loopback_server.hpp"

namespace ta::testing {

class PackageServer {
 public:
  // The download request for `bytes` served as `filename` for the plug-in `slug`.
  plugins::PackageDownload offer(const std::string& filename, const std::string& bytes,
                                 const std::string& slug = "delay") {
    std::lock_guard lock(mutex_);
    packages_[filename] = bytes;
    return {server_.url("/packages/" + filename), hex_sha256(bytes), filename, slug};
  }

  // How many requests for a package it has received (GET or HEAD).
  int requests() const { return requests_; }

 private:
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, std::string> packages_;  // by file name
  LoopbackServer server_{[this](httplib::Server& routes) {
    routes.Get("/packages/(.+)", [this](const httplib::Request& request, httplib::Response& res) {
      ++requests_;
      std::lock_guard lock(mutex_);
      res.set_content(packages_.at(request.matches[1]), "application/zip");
    });
  }};
};

}  // namespace ta::testing
