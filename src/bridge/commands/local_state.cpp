#include "bridge/commands/local_state.hpp"

#include "base/text.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"

namespace ta::bridge::commands {

Result<std::vector<plugins::InstalledPluginRecord>> installed_manifest(const NoArgs&, Context&) {
  return plugins::load_manifest();
}

Result<void> record_install(const RecordInstallRequest& request, Context&) {
  return plugins::record_install(request.entry);
}

Result<plugins::InstallPaths> plugin_folders(const NoArgs&, Context&) {
  auto folders = plugins::plugin_folders();
  if (!folders) return folders.error();
  return plugins::InstallPaths{{to_display_text(folders.value().vst3.string())},
                               {to_display_text(folders.value().au.string())}};
}

Result<void> save_custom_folders(const CustomFoldersRequest& request, Context&) {
  return plugins::save_config({request.vst3_path, request.au_path});
}

}  // namespace ta::bridge::commands
