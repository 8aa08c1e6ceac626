// The native commands the page may call, with their argument and result shapes.
// Argument keys are camelCase; result records keep their owners' keys (snake_case
// for the manifest, folders, install result and progress; camelCase for the
// install-location facts and the manager release).
import { type Channel, invoke } from "./bridge";

export interface InstalledPluginRecord {
  plugin_slug: string;
  version: string;
  /** ISO 8601 UTC with milliseconds and a trailing Z. */
  installed_at: string;
  install_paths: string[];
  package_path: string;
  beta_only: boolean;
}

/** The plug-in folders that apply; each list holds one folder. */
export interface InstallPaths {
  vst3: string[];
  au: string[];
}

export interface InstallResult {
  mode: "installed" | "downloaded";
  downloaded_path: string;
  installed_paths: string[];
}

/** One message per received chunk of a download. */
export interface DownloadProgress {
  percent: number | null;
  received_bytes: number;
  total_bytes: number | null;
}

export interface ManagerUpdateInfo {
  version: string;
  downloadUrl: string;
  sha256: string;
  filename: string;
  releaseNotes: string | null;
  canAutoInstall: boolean;
}

export interface AppInstallInfo {
  currentExe: string;
  bundlePath: string;
  inApplications: boolean;
  runningFromDmg: boolean;
  otherInstallPath: string | null;
}

type NoArgs = Record<string, never>;
type Download = { url: string; expectedSha256: string; filename: string; onProgress: Channel<DownloadProgress> };

interface CommandTable {
  frontend_log: { args: { level: string; message: string }; result: null };
  get_machine_id: { args: NoArgs; result: string };
  get_machine_name: { args: NoArgs; result: string };
  get_current_platform: { args: NoArgs; result: string };
  get_manager_version: { args: NoArgs; result: string };
  get_installed_manifest: { args: NoArgs; result: InstalledPluginRecord[] };
  upsert_installed_plugin: { args: { entry: InstalledPluginRecord }; result: null };
  get_default_install_paths: { args: NoArgs; result: InstallPaths };
  set_custom_install_paths: { args: { vst3Path: string | null; auPath: string | null }; result: null };
  uninstall_plugin: { args: { pluginSlug: string }; result: string[] };
  show_in_folder: { args: { path: string }; result: null };
  get_app_install_info: { args: NoArgs; result: AppInstallInfo };
  download_and_install_plugin: { args: Download & { pluginSlug: string }; result: InstallResult };
  check_manager_update: { args: { apiBase: string; platform: string }; result: ManagerUpdateInfo | null };
  install_manager_update: { args: Download; result: null };
  download_and_open_manager_update: { args: Download; result: string };
}

export type CommandName = keyof CommandTable;
type ArgsOf<K extends CommandName> = CommandTable[K]["args"];

/**
 * Calls a native command with its arguments unchanged. Resolves with the
 * command's result; rejects with its error string, which the page shows as is.
 */
export function callCommand<K extends CommandName>(
  name: K,
  ...args: ArgsOf<K> extends NoArgs ? [] : [ArgsOf<K>]
): Promise<CommandTable[K]["result"]> {
  return invoke(name, args[0] ?? {});
}
