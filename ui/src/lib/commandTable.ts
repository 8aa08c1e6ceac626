// Generated from the native command registry (src/bridge/commands/table.cpp) by
// `make command-types`; a native test fails when the two differ. Do not edit.
import type { Channel } from "./bridge";
import type {
  AppInstallInfo,
  DownloadProgress,
  InstalledPluginRecord,
  InstallPaths,
  InstallResult,
  ManagerUpdateInfo,
} from "./commands";

export interface CommandTable {
  frontend_log: { args: { level: string; message: string }; result: null };
  get_machine_id: { args: Record<string, never>; result: string };
  get_machine_name: { args: Record<string, never>; result: string };
  get_current_platform: { args: Record<string, never>; result: string };
  get_manager_version: { args: Record<string, never>; result: string };
  get_installed_manifest: { args: Record<string, never>; result: InstalledPluginRecord[] };
  upsert_installed_plugin: { args: { entry: InstalledPluginRecord }; result: null };
  get_default_install_paths: { args: Record<string, never>; result: InstallPaths };
  set_custom_install_paths: { args: { vst3Path: string | null; auPath: string | null }; result: null };
  uninstall_plugin: { args: { pluginSlug: string }; result: string[] };
  show_in_folder: { args: { path: string }; result: null };
  get_app_install_info: { args: Record<string, never>; result: AppInstallInfo };
  download_and_install_plugin: { args: { url: string; expectedSha256: string; filename: string; pluginSlug: string; onProgress: Channel<DownloadProgress> }; result: InstallResult };
  check_manager_update: { args: { apiBase: string; platform: string }; result: ManagerUpdateInfo | null };
  install_manager_update: { args: { url: string; expectedSha256: string; filename: string; onProgress: Channel<DownloadProgress> }; result: null };
  download_and_open_manager_update: { args: { url: string; expectedSha256: string; filename: string; onProgress: Channel<DownloadProgress> }; result: string };
}
