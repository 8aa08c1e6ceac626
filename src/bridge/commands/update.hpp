#pragma once
// Bindings of the commands of the manager's own updates.

#include <string>

#include "bridge/registry.hpp"

namespace ta::bridge::commands {

struct UpdateCheckRequest {
  std::string api_base;
  std::string platform;
  static constexpr auto fields() {
    return std::tuple{field("apiBase", &UpdateCheckRequest::api_base),
                      field("platform", &UpdateCheckRequest::platform)};
  }
};

struct UpdateImageRequest {
  std::string url;
  std::string expected_sha256;
  std::string filename;
  Channel on_progress;
  static constexpr auto fields() {
    return std::tuple{field("url", &UpdateImageRequest::url),
                      field("expectedSha256", &UpdateImageRequest::expected_sha256),
                      field("filename", &UpdateImageRequest::filename),
                      field("onProgress", &UpdateImageRequest::on_progress)};
  }
};

// Update checks run one at a time, all under this one key, so however many the
// page starts (and however long a silent server holds each) they take at most
// one worker and never hold back an install. No plug-in slug holds a "/", so
// no install or uninstall shares the key.
std::string update_check_key(const std::string& api_base);

Result<Json> app_install_info(const NoArgs&, Context&);
Result<Json> check_for_update(const UpdateCheckRequest& request, Context&);
Result<Json> install_update(const UpdateImageRequest& request, Context& context);
Result<Json> download_and_open_update(const UpdateImageRequest& request, Context&);

}  // namespace ta::bridge::commands
