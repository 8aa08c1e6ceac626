#pragma once
// Bindings of the commands over the settings and the installed manifest.

#include <optional>
#include <string>

#include "bridge/registry.hpp"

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

Result<Json> installed_manifest(const NoArgs&, Context&);
Result<Json> record_install(const RecordInstallRequest& request, Context&);
// {"vst3": [folder], "au": [folder]}: the plug-in folders that apply, as display text.
Result<Json> plugin_folders(const NoArgs&, Context&);
Result<Json> save_custom_folders(const CustomFoldersRequest& request, Context&);

}  // namespace ta::bridge::commands
