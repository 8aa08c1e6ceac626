/*
 * Carries out the page's calls on plug-ins: installing, stopping, verifying, reverting and
 * removing them, and reporting or clearing what is kept on disk. Calls that install, revert or
 * remove read the installed version first, do the work, and then hand note_change() the versions
 * with the outcome, so a failed attempt is reported as well. Stopping takes another path:
 * install_queued() announces a slug to the engine's install_stops(), and a cancel or pause
 * arriving as its own call reaches the installation through that same object.
 */
#include "bridge/commands/plugins.hpp"

#include "host/desktop.hpp"
#include "plugins/history.hpp"
#include "plugins/install.hpp"
#include "plugins/uninstall.hpp"

namespace ta::bridge::commands {

std::string install_key(const std::string& plugin_slug) { return plugin_slug; }

// A record named "delay-beta" gives the key "delay", which is also what install_key() gives for an
// installation of "delay", so the two take turns.
std::string uninstall_key(const std::string& plugin_slug) { return plugins::base_slug(plugin_slug); }

// As a queued hook this runs in invoke() before the call is submitted for its turn, so a stop
// requested while the installation still waits finds it announced.
void install_queued(engine::Engine& engine, const std::string& plugin_slug) {
  engine.install_stops().queued(plugin_slug);
}

Result<plugins::InstallResult> install_plugin(const InstallPluginRequest& request, Context& context) {
  const plugins::PackageDownload download{.url = request.url,
                                          .expected_sha256 = request.expected_sha256,
                                          .filename = request.filename,
                                          .plugin_slug = request.plugin_slug,
                                          .version = request.version};
  plugins::InstallOptions options = context.engine.install_options(request.plugin_slug);
  // The options hold a plain pointer, and the request keeps the sink alive until this function
  // returns.
  options.status = request.on_status.sink.get();
  // A statement without a signature is still passed on, with an empty signature, so it is not
  // mistaken for a request that had no statement. A signature alone is ignored.
  if (request.release_statement.value)
    options.release =
        trust::SignedStatement{*request.release_statement.value, request.release_signature.value.value_or("")};
  // Left out counts as false: going back to an older version takes an explicit true.
  options.allow_downgrade = request.allow_downgrade.value.value_or(false);
  // Has to be read before install_package(): afterwards it could already be the new version, and
  // install_action() would compare request.version with itself.
  const auto before = plugins::installed_version(context.engine.places(), request.plugin_slug);
  auto installed = plugins::install_package(context.engine.places(), download, *request.on_progress, options);
  context.engine.note_change({plugins::by_window, plugins::install_action(before, request.version), request.plugin_slug,
                              before, request.version},
                             installed);
  return installed;
}

// Success here means only that the stop was requested, not that the installation has ended; that
// call gives its own answer. pause_install() differs only in the reason it passes.
Result<void> cancel_install(const PluginSlugRequest& request, Context& context) {
  context.engine.install_stops().request_stop(request.plugin_slug, net::StopReason::cancel);
  return {};
}

Result<void> pause_install(const PluginSlugRequest& request, Context& context) {
  context.engine.install_stops().request_stop(request.plugin_slug, net::StopReason::pause);
  return {};
}

Result<std::vector<plugins::PausedInstall>> paused_installs(const NoArgs&, Context& context) {
  return plugins::paused_installs(context.engine.places());
}

Result<void> discard_paused_install(const PluginSlugRequest& request, Context& context) {
  return plugins::discard_paused_install(context.engine.places(), request.plugin_slug);
}

Result<plugins::FreeSpace> free_space(const NoArgs&, Context& context) {
  return plugins::free_space_for_installs(context.engine.places());
}

Result<plugins::DiskUse> disk_use(const NoArgs&, Context& context) {
  return plugins::disk_use(context.engine.places());
}

Result<void> clear_downloaded_files(const NoArgs&, Context& context) {
  plugins::clear_downloaded_files(context.engine.places());
  return {};
}

Result<void> clear_paused_downloads(const NoArgs&, Context& context) {
  plugins::clear_paused_downloads(context.engine.places());
  return {};
}

Result<plugins::VerifyReport> verify_plugin(const VerifyRequest& request, Context& context) {
  return plugins::verify_installed_plugin(context.engine.places(), request.plugin_slug, request.deep,
                                          request.on_progress.sink.get());
}

Result<plugins::InstallResult> reinstall_kept_package(const ReinstallRequest& request, Context& context) {
  plugins::InstallOptions options = context.engine.install_options(request.plugin_slug);
  options.status = request.on_status.sink.get();
  const auto before = plugins::installed_version(context.engine.places(), request.plugin_slug);
  auto reinstalled = plugins::reinstall_kept_package(context.engine.places(), request.plugin_slug, options);
  // The request names no version, so the one noted comes from the result, and a failed attempt is
  // noted with none.
  context.engine.note_change({plugins::by_window, plugins::change::repair, request.plugin_slug, before,
                              reinstalled ? reinstalled.value().version : std::nullopt},
                             reinstalled);
  if (!reinstalled) return reinstalled.error();
  // Moved out only now, because note_change() above still reads the whole result. The page gets
  // the installation part without the version beside it.
  return std::move(reinstalled.value().installed);
}

Result<std::vector<plugins::PreviousVersion>> previous_versions(const NoArgs&, Context& context) {
  return plugins::previous_versions(context.engine.places());
}

Result<plugins::InstallResult> revert_plugin(const PluginSlugRequest& request, Context& context) {
  const auto before = plugins::installed_version(context.engine.places(), request.plugin_slug);
  // Read before the revert, while the kept version is still the one about to be put back. With 2.1
  // installed and 2.0 kept, the change is noted as 2.1 to 2.0. A failed read and an empty one both
  // leave the noted version unset, and the revert is tried regardless.
  auto kept = plugins::read_kept_version(context.engine.places(), request.plugin_slug);
  auto reverted = plugins::revert_to_previous_version(context.engine.places(), request.plugin_slug);
  context.engine.note_change({plugins::by_window, plugins::change::revert, request.plugin_slug, before,
                              kept && kept.value() ? kept.value()->receipt.version : std::nullopt},
                             reverted);
  return reverted;
}

Result<void> clear_previous_versions(const NoArgs&, Context& context) {
  plugins::clear_previous_versions(context.engine.places());
  return {};
}

Result<plugins::UninstallPreview> uninstall_preview(const PluginSlugRequest& request, Context& context) {
  return plugins::uninstall_preview(context.engine.places(), request.plugin_slug);
}

Result<std::vector<std::string>> uninstall_plugin(const PluginSlugRequest& request, Context& context) {
  // Taken before the removal, since the version may no longer be found afterwards. The note names
  // no new version.
  const auto before = plugins::installed_version(context.engine.places(), request.plugin_slug);
  auto removed = plugins::uninstall(context.engine.places(), request.plugin_slug);
  context.engine.note_change({plugins::by_window, plugins::change::uninstall, request.plugin_slug, before}, removed);
  return removed;
}

Result<void> show_in_file_manager(const PathRequest& request, Context&) {
  return host::show_in_file_manager(request.path);
}

}  // namespace ta::bridge::commands
