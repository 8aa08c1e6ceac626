// The native commands the page may call, with their argument and result shapes.
// Argument keys are camelCase; result records keep their owners' keys (snake_case
// for the manifest, folders, install result and progress; camelCase for the
// install-location facts and the manager release).
// The command table itself is generated from the native registry (commandTable.ts).
import { invoke } from "./bridge";
import type { CommandTable } from "./commandTable";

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
