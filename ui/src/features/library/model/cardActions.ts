// What a plug-in card's buttons do. Each action reports through `update`, which
// merges a change into the card's state; a card that is no longer on screen
// ignores it, while the library update still happens.
import { Channel } from "../../../lib/bridge";
import { callCommand } from "../../../lib/commands";
import {
  type InstalledPluginRecord,
  type InstallResult,
  type InstallStatus,
  NO_KEPT_PACKAGE,
} from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { pageLog } from "../../../lib/log";
import type { TokenSession } from "../../../lib/session";
import { folderOf } from "./cardFacts";
import { ENDED_ACTIVITY, type InstallActivity, type InstallTracker, trackInstall } from "./installActivity";
import { installedStatus, unfinished } from "./installedStatus";
import { installedRecord, runInstallChain } from "./installChain";
import { baseSlug, type LibraryEntry } from "./library";
import { spaceWarning } from "./space";

export interface CardState extends InstallActivity {
  /** An install runs: the card's own, or a repair (which sets `repairing` too). */
  installing: boolean;
  repairing: boolean;
  reverting: boolean;
  uninstalling: boolean;
  status: string;
  error: string;
  /** Said before an install that may not fit on the disks, until the user goes on or not. */
  spaceWarning?: string;
}

export const IDLE_CARD: CardState = {
  installing: false,
  repairing: false,
  reverting: false,
  uninstalling: false,
  status: "",
  error: "",
  percent: null,
};

export type CardUpdate = (change: Partial<CardState>) => void;

export interface CardInstall {
  entry: LibraryEntry;
  session: TokenSession;
  platform: string;
  update: CardUpdate;
  onInstalled(record: InstalledPluginRecord): void;
  /** Called once the install has ended, however: what the native side keeps paused may have changed. */
  onEnded?(): void;
  /** The user was told the disks may be short of space and goes on. */
  spaceConfirmed?: boolean;
  /** The older version the user chose, when asked, to install over the installed one. */
  downgradeTo?: string;
}

/**
 * Install, update, reinstall or resume from the card, with its progress and
 * result on the card. When the disks look short of space it stops before
 * anything starts and the card asks first.
 */
export async function installFromCard(install: CardInstall): Promise<void> {
  const { entry, session, platform, update, spaceConfirmed = false, downgradeTo } = install;
  update({ installing: true, error: "", status: "", percent: null, spaceWarning: undefined });
  if (!spaceConfirmed) {
    const warning = await spaceWarning([entry], platform);
    if (warning) return update({ installing: false, spaceWarning: warning });
  }
  await trackedInstall(install, (tracker) =>
    runInstallChain({ entry, session, platform, onStatus: (status) => update({ status }), downgradeTo, ...tracker }),
  );
}

export interface CardRepair extends CardInstall {
  /** The record of what is installed, whose files are to be put back. */
  record: InstalledPluginRecord;
  /** The product has a release here to install when no package of the installed version is kept. */
  downloadable: boolean;
}

/**
 * Puts the installed version's files back from the package its install kept,
 * offline, and records it as an install does. When no such package is kept it
 * installs the current release instead, as Reinstall does.
 */
export async function repairFromCard(repair: CardRepair): Promise<void> {
  const { entry, session, platform, update, record, downloadable } = repair;
  update({
    installing: true,
    repairing: true,
    error: "",
    status: "Repairing…",
    percent: null,
    spaceWarning: undefined,
  });
  await trackedInstall(repair, async (tracker) => {
    let result: InstallResult;
    try {
      result = await callCommand("reinstall_kept_package", {
        pluginSlug: baseSlug(record.plugin_slug),
        onStatus: new Channel<InstallStatus>(tracker.onPhase),
      });
    } catch (error) {
      if (errorMessage(error) !== NO_KEPT_PACKAGE || !downloadable) throw error;
      return runInstallChain({ entry, session, platform, onStatus: (status) => update({ status }), ...tracker });
    }
    return recordAgain(record, result, record.version);
  });
}

/**
 * Puts the kept previous version back in place of the installed one and
 * records it under that version's number.
 */
export async function revertFromCard(
  record: InstalledPluginRecord,
  version: string,
  update: CardUpdate,
  onReverted: (record: InstalledPluginRecord) => void,
): Promise<void> {
  update({ reverting: true, error: "", status: "Reverting…" });
  try {
    const result = await callCommand("revert_plugin", { pluginSlug: baseSlug(record.plugin_slug) });
    const reverted = await recordAgain(record, result, version);
    update({ status: `Reverted to v${version}` });
    onReverted(reverted);
  } catch (error) {
    update({ status: "", error: errorMessage(error) || "Revert failed" });
  } finally {
    update({ reverting: false });
  }
}

/** The record of the plug-in as it now is, written to the manifest. */
async function recordAgain(record: InstalledPluginRecord, result: InstallResult, version: string) {
  const written = installedRecord({ slug: record.plugin_slug, version, betaOnly: record.beta_only }, result);
  await callCommand("upsert_installed_plugin", { entry: written });
  return written;
}

/** Runs an install that reports progress, with its result or failure on the card. */
async function trackedInstall(
  { update, onInstalled, onEnded }: CardInstall,
  install: (tracker: InstallTracker) => Promise<InstalledPluginRecord>,
): Promise<void> {
  const tracker = trackInstall(update);
  try {
    const record = await install(tracker);
    update({ status: installedStatus(record) });
    onInstalled(record);
  } catch (error) {
    const { status, error: shown } = unfinished(error);
    update({ status, error: shown });
  } finally {
    tracker.stop();
    update({ installing: false, repairing: false, ...ENDED_ACTIVITY });
    onEnded?.();
  }
}

/**
 * Asks the native side to cancel or pause the plug-in's install; the install
 * then ends with its own answer. The commands never fail; one the native side
 * does not know is logged.
 */
export function stopInstall(slug: string, how: "cancel" | "pause"): void {
  const command = how === "cancel" ? "cancel_plugin_install" : "pause_plugin_install";
  callCommand(command, { pluginSlug: baseSlug(slug) }).catch((error: unknown) =>
    pageLog(`${command} ${slug}: ${errorMessage(error)}`, "warn"),
  );
}

/** Removes the plug-in's paused download with `discard`; a failure shows on the card. */
export async function discardFromCard(discard: () => Promise<void>, update: CardUpdate): Promise<void> {
  update({ error: "", status: "" });
  try {
    await discard();
  } catch (error) {
    update({ error: errorMessage(error) || "Discard failed" });
  }
}

/** Removes the plug-in's bundles and record. */
export async function uninstallFromCard(slug: string, update: CardUpdate, onUninstalled: () => void): Promise<void> {
  update({ uninstalling: true, error: "", status: "Uninstalling…" });
  try {
    await callCommand("uninstall_plugin", { pluginSlug: slug });
    update({ status: "Uninstalled" });
    onUninstalled();
  } catch (error) {
    update({ status: "", error: errorMessage(error) || "Uninstall failed" });
  } finally {
    update({ uninstalling: false });
  }
}

/** Opens the folder of the first installed bundle; without one nothing happens. A failure goes to `onFailure`. */
export async function showInstalledFolder(
  record: InstalledPluginRecord | undefined,
  onFailure: (message: string) => void,
): Promise<void> {
  const path = record?.install_paths?.[0];
  if (!path) return;
  try {
    await callCommand("show_in_folder", { path: folderOf(path) });
  } catch (error) {
    onFailure(`Could not open the folder: ${errorMessage(error) || "unknown error"}`);
  }
}
