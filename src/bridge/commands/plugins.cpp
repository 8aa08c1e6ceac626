#include "bridge/commands/plugins.hpp"

#include "host/desktop.hpp"
#include "plugins/install.hpp"
#include "plugins/uninstall.hpp"

namespace ta::bridge::commands {

std::string install_key(const std::string& plugin_slug) { return plugin_slug; }

std::string uninstall_key(const std::string& plugin_slug) {
  constexpr std::string_view beta = "-beta";
  if (!plugin_slug.ends_with(beta)) return plugin_slug;
  return plugin_slug.substr(0, plugin_slug.size() - beta.size());
}

Result<plugins::InstallResult> install_plugin(const InstallPluginRequest& request, Context&) {
  const plugins::PackageDownload download{request.url, request.expected_sha256, request.filename, request.plugin_slug};
  return plugins::install_package(download, *request.on_progress);
}

Result<std::vector<std::string>> uninstall_plugin(const PluginSlugRequest& request, Context&) {
  return plugins::uninstall(request.plugin_slug);
}

Result<void> show_in_file_manager(const PathRequest& request, Context&) {
  return host::show_in_file_manager(request.path);
}

}  // namespace ta::bridge::commands
