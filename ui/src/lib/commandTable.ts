// Generated from the native command registry (src/bridge/commands/table.cpp) and
// the records' fields() by `make command-types`; a native test fails when the
// two differ. Do not edit.
// Argument keys are camelCase; result records keep their owners' keys (snake_case
// for the manifest, folders, install result and progress; camelCase for the
// install-location facts and the manager release).
import type { Channel } from "./bridge";

/** One installed-manifest record; `installed_at` is ISO 8601 UTC with milliseconds and a trailing Z. */
export interface InstalledPluginRecord {
  plugin_slug: string;
  version: string;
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

/** Where an installation is; the fields of other phases are null. */
export interface InstallStatus {
  phase: "downloading" | "retrying" | "verifying" | "waiting" | "unpacking" | "installing";
  seconds: number | null;
  entriesDone: number | null;
  entriesTotal: number | null;
  bytesDone: number | null;
  bytesTotal: number | null;
  bundle: string | null;
}

/** A kept partial package; `pausedAt` is ISO 8601 UTC with milliseconds and a trailing Z. */
export interface PausedInstall {
  pluginSlug: string;
  filename: string;
  receivedBytes: number;
  totalBytes: number | null;
  pausedAt: string;
}

/** Free bytes for the download cache and the plug-in folders in use. */
export interface FreeSpace {
  downloadCache: number;
  vst3: number;
  au: number;
}

/** Bytes the manager's own copies take: downloaded packages, their unpacked copies, paused downloads, previous versions. */
export interface DiskUse {
  downloadedPackages: number;
  unpackedCopies: number;
  pausedDownloads: number;
  previousVersions: number;
}

/** A deep check's progress: files and bytes read, of the totals. */
export interface VerifyProgress {
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
}

/** What differs in one installed bundle from its receipt; paths are relative to the bundle, "" is the bundle itself. */
export interface BundleCheck {
  path: string;
  missing: string[];
  changed: string[];
  added: string[];
}

/** An installed plug-in's files against its receipt; `bundles` is empty when the status is "unknown". */
export interface VerifyReport {
  status: "ok" | "modified" | "missing" | "unknown";
  bundles: BundleCheck[];
}

/** A plug-in's kept previous version. */
export interface PreviousVersion {
  pluginSlug: string;
  version: string;
}

/** A path and the bytes it takes. */
export interface PathSize {
  path: string;
  bytes: number;
}

/** What uninstalling a plug-in removes. */
export interface UninstallPreview {
  bundles: PathSize[];
  package: PathSize | null;
  receipt: PathSize | null;
  previousVersion: PathSize | null;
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

/** A cancelled installation's answer. */
export const INSTALL_CANCELLED = "installation cancelled";
/** A paused installation's answer; what it downloaded is kept. */
export const INSTALL_PAUSED = "installation paused";
/** A repair's answer when the download cache holds no package of the installed version. */
export const NO_KEPT_PACKAGE = "no kept package of the installed version";
/** The lead of an answer refusing a release the maker's keys do not vouch for: "{lead}: {why}". */
export const RELEASE_REFUSED = "release refused";
/** The lead of a refusal that the user may lift by choosing the downgrade (`allowDowngrade`). */
export const OLDER_THAN_INSTALLED = "release refused: older than the installed version";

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
  download_and_install_plugin: { args: { url: string; expectedSha256: string; filename: string; pluginSlug: string; version: string | null; onProgress: Channel<DownloadProgress>; onStatus?: Channel<InstallStatus>; releaseStatement?: string | null; releaseSignature?: string | null; allowDowngrade?: boolean | null }; result: InstallResult };
  check_manager_update: { args: { apiBase: string; platform: string }; result: ManagerUpdateInfo | null };
  install_manager_update: { args: { url: string; expectedSha256: string; filename: string; onProgress: Channel<DownloadProgress> }; result: null };
  download_and_open_manager_update: { args: { url: string; expectedSha256: string; filename: string; onProgress: Channel<DownloadProgress> }; result: string };
  cancel_plugin_install: { args: { pluginSlug: string }; result: null };
  pause_plugin_install: { args: { pluginSlug: string }; result: null };
  get_paused_installs: { args: Record<string, never>; result: PausedInstall[] };
  discard_paused_install: { args: { pluginSlug: string }; result: null };
  get_free_space: { args: Record<string, never>; result: FreeSpace };
  get_disk_use: { args: Record<string, never>; result: DiskUse };
  clear_downloaded_files: { args: Record<string, never>; result: null };
  clear_paused_downloads: { args: Record<string, never>; result: null };
  verify_installed_plugin: { args: { pluginSlug: string; deep: boolean; onProgress?: Channel<VerifyProgress> }; result: VerifyReport };
  reinstall_kept_package: { args: { pluginSlug: string; onStatus?: Channel<InstallStatus> }; result: InstallResult };
  get_previous_versions: { args: Record<string, never>; result: PreviousVersion[] };
  revert_plugin: { args: { pluginSlug: string }; result: InstallResult };
  get_uninstall_preview: { args: { pluginSlug: string }; result: UninstallPreview };
  get_keep_previous_version: { args: Record<string, never>; result: boolean };
  set_keep_previous_version: { args: { keep: boolean }; result: null };
  clear_previous_versions: { args: Record<string, never>; result: null };
  get_support_log: { args: Record<string, never>; result: string };
}
