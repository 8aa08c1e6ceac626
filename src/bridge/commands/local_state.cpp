/*
 * Serves the page's calls about the settings and the installed manifest by passing the engine's
 * places to the plugins functions. No state is held here between calls, and a failed Result goes
 * back to the caller as it is. Settings are changed through a function that edits the
 * ManagerConfig it is given, so a binding touches only its own fields.
 */
#include "bridge/commands/local_state.hpp"

#include "base/text.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"

namespace ta::bridge::commands {

Result<std::vector<plugins::InstalledPluginRecord>> installed_manifest(const NoArgs&, Context& context) {
  return plugins::load_manifest(context.engine.places());
}

Result<void> record_install(const RecordInstallRequest& request, Context& context) {
  return plugins::record_install(context.engine.places(), request.entry);
}

Result<plugins::InstallPaths> plugin_folders(const NoArgs&, Context& context) {
  auto folders = plugins::plugin_folders(context.engine.places());
  if (!folders) return folders.error();
  return plugins::InstallPaths{{to_display_text(folders.value().vst3.string())},
                               {to_display_text(folders.value().au.string())}};
}

Result<void> save_custom_folders(const CustomFoldersRequest& request, Context& context) {
  return plugins::update_settings(context.engine.places(), [&](plugins::ManagerConfig& config) {
    // Both folders are assigned on every save, so a path that arrives as nullopt replaces the
    // stored one instead of leaving it.
    config.custom_vst3_path = request.vst3_path;
    config.custom_au_path = request.au_path;
  });
}

Result<bool> keeps_previous_version(const NoArgs&, Context& context) {
  // load_config() gives a config and not a Result, so this call has no error path.
  return plugins::load_config(context.engine.places()).keeps_previous_version();
}

Result<void> save_keep_previous_version(const KeepPreviousRequest& request, Context& context) {
  return plugins::update_settings(context.engine.places(),
                                  [&](plugins::ManagerConfig& config) { config.keep_previous_version = request.keep; });
}

}  // namespace ta::bridge::commands
