/*
 * Binds the page's commands for the manager's own updates to the update namespace: each binding
 * unpacks its checked request, adds the engine's places(), manager_releases() or both from the
 * context, and returns a Result that the registry turns into JSON.
 */
#include "bridge/commands/update.hpp"

#include "update/download_and_open.hpp"
#include "update/install_location.hpp"
#include "update/installer.hpp"
#include "update/update_check.hpp"

namespace ta::bridge::commands {
namespace {

// The values go by position and are all strings, so a swapped pair could compile unnoticed.
update::UpdateRequest image_request(const UpdateImageRequest& request) {
  return {request.url, request.expected_sha256, request.filename};
}

}  // namespace

std::string update_check_key(const std::string&) { return "/check_manager_update"; }

Result<update::AppInstallInfo> app_install_info(const NoArgs&, Context& context) {
  return update::running_app_install_info(context.engine.places());
}

Result<std::optional<update::ManagerUpdateInfo>> check_for_update(const UpdateCheckRequest& request, Context& context) {
  return update::check_for_update(request.api_base, request.platform, context.engine.manager_releases());
}

// on_progress can be dereferenced because the registry refuses a missing or null channel before
// run.
Result<void> install_update(const UpdateImageRequest& request, Context& context) {
  return update::install_update(context.engine.places(), image_request(request), context.engine.manager_releases(),
                                *request.on_progress, context.exit_app);
}

Result<std::string> download_and_open_update(const UpdateImageRequest& request, Context& context) {
  return update::download_and_open(context.engine.places(), image_request(request), context.engine.manager_releases(),
                                   *request.on_progress);
}

}  // namespace ta::bridge::commands
