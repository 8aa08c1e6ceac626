/*
 * Declares what the page may ask about settings and the manifest: the request types and the
 * functions that answer them. A request's fields() ties each JSON member name to its C++ member,
 * so renaming a string there changes what the page has to send, while renaming the member does
 * not.
 */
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

// The two paths travel together: save_custom_folders() stores both, so a caller changing one has
// to send the other's current value too.
struct CustomFoldersRequest {
  std::optional<std::string> vst3_path;
  std::optional<std::string> au_path;
  static constexpr auto fields() {
    return std::tuple{field("vst3Path", &CustomFoldersRequest::vst3_path),
                      field("auPath", &CustomFoldersRequest::au_path)};
  }
};

struct KeepPreviousRequest {
  bool keep = true;
  static constexpr auto fields() { return std::tuple{field("keep", &KeepPreviousRequest::keep)}; }
};

Result<std::vector<plugins::InstalledPluginRecord>> installed_manifest(const NoArgs&, Context&);
Result<void> record_install(const RecordInstallRequest& request, Context&);
Result<plugins::InstallPaths> plugin_folders(const NoArgs&, Context&);
// Saving the folders keeps the other settings as stored.
Result<void> save_custom_folders(const CustomFoldersRequest& request, Context&);
Result<bool> keeps_previous_version(const NoArgs&, Context&);
Result<void> save_keep_previous_version(const KeepPreviousRequest& request, Context&);

}  // namespace ta::bridge::commands
