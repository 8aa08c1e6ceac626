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

Result<Json> install_plugin(const InstallPluginRequest& request, Context&) {
  const plugins::PackageDownload download{request.url, request.expected_sha256, request.filename, request.plugin_slug};
  auto installed = plugins::install_package(download, *request.on_progress);
  if (!installed) return installed.error();
  return plugins::to_json(installed.value());
}

Result<Json> uninstall_plugin(const PluginSlugRequest& request, Context&) {
  auto removed = plugins::uninstall(request.plugin_slug);
  if (!removed) return removed.error();
  return Json(removed.value());
}

Result<Json> show_in_file_manager(const PathRequest& request, Context&) {
  if (auto shown = host::show_in_file_manager(request.path); !shown) return shown.error();
  return Json(nullptr);
}

}  // namespace ta::bridge::commands
