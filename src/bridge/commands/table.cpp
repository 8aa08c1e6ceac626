// The commands the page may call, by the names the page uses. The bridge
// matches names exactly and checks each command's arguments in its request's
// order. Installs and uninstalls of one plug-in are serialized per base slug,
// update checks among themselves.

#include "bridge/commands/host.hpp"
#include "bridge/commands/local_state.hpp"
#include "bridge/commands/plugins.hpp"
#include "bridge/commands/update.hpp"
#include "bridge/registry.hpp"

namespace ta::bridge {

// Builds the registry that ties each page-visible name to its request struct, the place it runs
// and the binding that does the work. command() derives the argument checks, the JSON conversion
// and the page's types from the request and the binding's signature, so a row need not state them.
// find_command scans from the top and returns the first match, so a second row under the same name
// would never be reached. page_command_types writes CommandTable in row order, so adding, renaming
// or moving a row changes the generated types and `make command-types` has to run again.
const std::vector<Command>& command_table() {
  using namespace commands;
  // The rows are built on the first call, which C++ guards against concurrent callers, and live
  // until the program ends. Names are string literals because Command and its check keep only a
  // string_view. The first text in a serialized row's key must equal an argument key of its
  // request: serial_key_of looks it up by that text, and a mismatch yields no key, so calls would
  // overlap without an error. Download, reinstall and revert share install_key, so two of them for
  // one pluginSlug take turns; revert passes no queued hook, so its key is not announced on
  // arrival.
  static const std::vector<Command> table = {
      command<PageLogRequest>("frontend_log", Runs::Inline, write_page_log),
      command<NoArgs>("get_machine_id", Runs::Inline, machine_id),
      command<NoArgs>("get_machine_name", Runs::Inline, machine_name),
      command<NoArgs>("get_current_platform", Runs::Inline, platform),
      command<NoArgs>("get_manager_version", Runs::Inline, manager_version),
      command<NoArgs>("get_installed_manifest", Runs::Inline, installed_manifest),
      command<RecordInstallRequest>("upsert_installed_plugin", Runs::Inline, record_install),
      command<NoArgs>("get_default_install_paths", Runs::Inline, plugin_folders),
      command<CustomFoldersRequest>("set_custom_install_paths", Runs::Inline, save_custom_folders),
      // On a worker: removing a bundle waits while another copy of the manager places one of its name.
      serialized(command<PluginSlugRequest>("uninstall_plugin", Runs::WorkerPool, uninstall_plugin),
                 {"pluginSlug", uninstall_key}),
      command<PathRequest>("show_in_folder", Runs::Inline, show_in_file_manager),
      command<NoArgs>("get_app_install_info", Runs::Inline, app_install_info),
      serialized(command<InstallPluginRequest>("download_and_install_plugin", Runs::WorkerPool, install_plugin),
                 {"pluginSlug", install_key, install_queued}),
      serialized(command<UpdateCheckRequest>("check_manager_update", Runs::WorkerPool, check_for_update),
                 {"apiBase", update_check_key}),
      command<UpdateImageRequest>("install_manager_update", Runs::WorkerPool, install_update),
      command<UpdateImageRequest>("download_and_open_manager_update", Runs::WorkerPool, download_and_open_update),
      command<PluginSlugRequest>("cancel_plugin_install", Runs::Inline, cancel_install),
      command<PluginSlugRequest>("pause_plugin_install", Runs::Inline, pause_install),
      command<NoArgs>("get_paused_installs", Runs::Inline, paused_installs),
      command<PluginSlugRequest>("discard_paused_install", Runs::Inline, discard_paused_install),
      command<NoArgs>("get_free_space", Runs::Inline, free_space),
      command<NoArgs>("get_disk_use", Runs::WorkerPool, disk_use),
      command<NoArgs>("clear_downloaded_files", Runs::WorkerPool, clear_downloaded_files),
      command<NoArgs>("clear_paused_downloads", Runs::WorkerPool, clear_paused_downloads),
      command<VerifyRequest>("verify_installed_plugin", Runs::WorkerPool, verify_plugin),
      serialized(command<ReinstallRequest>("reinstall_kept_package", Runs::WorkerPool, reinstall_kept_package),
                 {"pluginSlug", install_key, install_queued}),
      command<NoArgs>("get_previous_versions", Runs::WorkerPool, previous_versions),
      serialized(command<PluginSlugRequest>("revert_plugin", Runs::WorkerPool, revert_plugin),
                 {"pluginSlug", install_key}),
      command<PluginSlugRequest>("get_uninstall_preview", Runs::WorkerPool, uninstall_preview),
      command<NoArgs>("get_keep_previous_version", Runs::Inline, keeps_previous_version),
      command<KeepPreviousRequest>("set_keep_previous_version", Runs::Inline, save_keep_previous_version),
      command<NoArgs>("clear_previous_versions", Runs::WorkerPool, clear_previous_versions),
      command<NoArgs>("get_support_log", Runs::WorkerPool, support_log),
  };
  return table;
}

}  // namespace ta::bridge
