#pragma once
// Bindings of the commands of the manager's own updates.

#include <optional>
#include <string>

#include "bridge/registry.hpp"
#include "update/install_location.hpp"
#include "update/update_check.hpp"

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
    return std::tuple{
        field("url", &UpdateImageRequest::url), field("expectedSha256", &UpdateImageRequest::expected_sha256),
        field("filename", &UpdateImageRequest::filename), field("onProgress", &UpdateImageRequest::on_progress)};
  }
};

// Update checks run one at a time, all under this one key, so however many the
// page starts (and however long a silent server holds each) they take at most
// one worker and never hold back an install. No plug-in slug holds a "/", so
// no install or uninstall shares the key.
std::string update_check_key(const std::string& api_base);

Result<update::AppInstallInfo> app_install_info(const NoArgs&, Context&);
Result<std::optional<update::ManagerUpdateInfo>> check_for_update(const UpdateCheckRequest& request, Context&);
Result<void> install_update(const UpdateImageRequest& request, Context& context);
// The opened disk image's path.
Result<std::string> download_and_open_update(const UpdateImageRequest& request, Context&);

}  // namespace ta::bridge::commands
