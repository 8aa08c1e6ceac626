#pragma once
// Bindings of the commands that install, remove and show plug-ins.

#include <optional>
#include <string>
#include <vector>

#include "bridge/registry.hpp"
#include "plugins/disk_use.hpp"
#include "plugins/install.hpp"
#include "plugins/paused.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/uninstall.hpp"
#include "plugins/verify.hpp"

namespace ta::bridge::commands {

struct InstallPluginRequest {
  std::string url;
  std::string expected_sha256;
  std::string filename;
  std::string plugin_slug;
  std::optional<std::string> version;  // for the receipt
  Channel on_progress;
  StatusChannel on_status;
  // The maker's statement from the download's answer, checked against the
  // engine's release keys: the base64 of its bytes and of its signature.
  MayBeLeftOut<std::string> release_statement = {};
  MayBeLeftOut<std::string> release_signature = {};
  // Set only once the user chose to install a version older than the installed one.
  MayBeLeftOut<bool> allow_downgrade = {};
  static constexpr auto fields() {
    return std::tuple{field("url", &InstallPluginRequest::url),
                      field("expectedSha256", &InstallPluginRequest::expected_sha256),
                      field("filename", &InstallPluginRequest::filename),
                      field("pluginSlug", &InstallPluginRequest::plugin_slug),
                      field("version", &InstallPluginRequest::version),
                      field("onProgress", &InstallPluginRequest::on_progress),
                      field("onStatus", &InstallPluginRequest::on_status),
                      field("releaseStatement", &InstallPluginRequest::release_statement),
                      field("releaseSignature", &InstallPluginRequest::release_signature),
                      field("allowDowngrade", &InstallPluginRequest::allow_downgrade)};
  }
};

struct PluginSlugRequest {
  std::string plugin_slug;
  static constexpr auto fields() { return std::tuple{field("pluginSlug", &PluginSlugRequest::plugin_slug)}; }
};

struct VerifyRequest {
  std::string plugin_slug;
  bool deep = false;
  OptionalChannel<plugins::VerifyProgress> on_progress;
  static constexpr auto fields() {
    return std::tuple{field("pluginSlug", &VerifyRequest::plugin_slug), field("deep", &VerifyRequest::deep),
                      field("onProgress", &VerifyRequest::on_progress)};
  }
};

struct ReinstallRequest {
  std::string plugin_slug;
  StatusChannel on_status;
  static constexpr auto fields() {
    return std::tuple{field("pluginSlug", &ReinstallRequest::plugin_slug),
                      field("onStatus", &ReinstallRequest::on_status)};
  }
};

struct PathRequest {
  std::string path;
  static constexpr auto fields() { return std::tuple{field("path", &PathRequest::path)}; }
};

// Installs and uninstalls of one plug-in share its download cache folder and
// bundle names, so they run one at a time per base slug: the slug with one
// trailing "-beta" removed. The install command's slug already is one; a
// manifest record's slug (what uninstall takes) may carry the "-beta".
std::string install_key(const std::string& plugin_slug);
std::string uninstall_key(const std::string& plugin_slug);
// Notes a queued installation of `plugin_slug` with the engine's stops.
void install_queued(engine::Engine& engine, const std::string& plugin_slug);

// An installation takes the stop signal noted for it when it was queued.
Result<plugins::InstallResult> install_plugin(const InstallPluginRequest& request, Context&);
Result<void> cancel_install(const PluginSlugRequest& request, Context&);
Result<void> pause_install(const PluginSlugRequest& request, Context&);
Result<std::vector<plugins::PausedInstall>> paused_installs(const NoArgs&, Context&);
Result<void> discard_paused_install(const PluginSlugRequest& request, Context&);
Result<plugins::FreeSpace> free_space(const NoArgs&, Context&);
Result<plugins::DiskUse> disk_use(const NoArgs&, Context&);
Result<void> clear_downloaded_files(const NoArgs&, Context&);
Result<void> clear_paused_downloads(const NoArgs&, Context&);
Result<plugins::VerifyReport> verify_plugin(const VerifyRequest& request, Context&);
// Queued and stopped as an installation is.
Result<plugins::InstallResult> reinstall_kept_package(const ReinstallRequest& request, Context&);
Result<std::vector<plugins::PreviousVersion>> previous_versions(const NoArgs&, Context&);
Result<plugins::InstallResult> revert_plugin(const PluginSlugRequest& request, Context&);
Result<void> clear_previous_versions(const NoArgs&, Context&);
Result<plugins::UninstallPreview> uninstall_preview(const PluginSlugRequest& request, Context&);
// The removed paths.
Result<std::vector<std::string>> uninstall_plugin(const PluginSlugRequest& request, Context&);
Result<void> show_in_file_manager(const PathRequest& request, Context&);

}  // namespace ta::bridge::commands
