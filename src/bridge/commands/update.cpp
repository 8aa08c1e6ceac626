#include "bridge/commands/update.hpp"

#include "update/download_and_open.hpp"
#include "update/install_location.hpp"
#include "update/installer.hpp"
#include "update/update_check.hpp"

namespace ta::bridge::commands {
namespace {

update::UpdateRequest image_request(const UpdateImageRequest& request) {
  return {request.url, request.expected_sha256, request.filename};
}

}  // namespace

std::string update_check_key(const std::string&) { return "/check_manager_update"; }

Result<Json> app_install_info(const NoArgs&, Context&) {
  auto info = update::running_app_install_info();
  if (!info) return info.error();
  return update::to_json(info.value());
}

Result<Json> check_for_update(const UpdateCheckRequest& request, Context&) {
  auto release = update::check_for_update(request.api_base, request.platform);
  if (!release) return release.error();
  return release.value() ? update::to_json(*release.value()) : Json(nullptr);
}

Result<Json> install_update(const UpdateImageRequest& request, Context& context) {
  if (auto installed = update::install_update(image_request(request), *request.on_progress, context.exit_app);
      !installed)
    return installed.error();
  return Json(nullptr);
}

Result<Json> download_and_open_update(const UpdateImageRequest& request, Context&) {
  auto opened = update::download_and_open(image_request(request), *request.on_progress);
  if (!opened) return opened.error();
  return Json(opened.value());
}

}  // namespace ta::bridge::commands
