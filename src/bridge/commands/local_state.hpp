#pragma once
// Bindings of the commands over the settings and the installed manifest.

#include <optional>
#include <string>
#include <vector>

#include "bridge/registry.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"

namespace ta::bridge::commands {

struct RecordInstallRequest {
  plugins::InstalledPluginRecord entry;
  static constexpr auto fields() { return std::tuple{field("entry", &RecordInstallRequest::entry)}; }
};

struct CustomFoldersRequest {
  std::optional<std::string> vst3_path;
  std::optional<std::string> au_path;
  static constexpr auto fields() {
    return std::tuple{field("vst3Path", &CustomFoldersRequest::vst3_path),
                      field("auPath", &CustomFoldersRequest::au_path)};
  }
};

Result<std::vector<plugins::InstalledPluginRecord>> installed_manifest(const NoArgs&, Context&);
Result<void> record_install(const RecordInstallRequest& request, Context&);
Result<plugins::InstallPaths> plugin_folders(const NoArgs&, Context&);
Result<void> save_custom_folders(const CustomFoldersRequest& request, Context&);

}  // namespace ta::bridge::commands
