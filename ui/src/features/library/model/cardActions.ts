// What a plug-in card's buttons do. Each action reports through `update`, which
// merges a change into the card's state; a card that is no longer on screen
// ignores it, while the library update still happens.
import { callCommand } from "../../../lib/commands";
import type { InstalledPluginRecord } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { coalesceToFrames } from "../../../lib/frames";
import type { TokenSession } from "../../../lib/session";
import { folderOf } from "./cardFacts";
import { installedStatus } from "./installedStatus";
import { runInstallChain } from "./installChain";
import type { LibraryEntry } from "./library";

export interface CardState {
  installing: boolean;
  uninstalling: boolean;
  status: string;
  error: string;
  /** The latest progress percent; null when none is known. */
  percent: number | null;
}

export const IDLE_CARD: CardState = { installing: false, uninstalling: false, status: "", error: "", percent: null };

export type CardUpdate = (change: Partial<CardState>) => void;

export interface CardInstall {
  entry: LibraryEntry;
  session: TokenSession;
  platform: string;
  update: CardUpdate;
  onInstalled(record: InstalledPluginRecord): void;
}

/** Install, update or reinstall from the card, with its progress and result on the card. */
export async function installFromCard({ entry, session, platform, update, onInstalled }: CardInstall): Promise<void> {
  update({ installing: true, error: "", status: "", percent: null });
  // Progress comes once per downloaded chunk; the card redraws at most once per frame.
  const percent = coalesceToFrames((value: number | null) => update({ percent: value }));
  try {
    const record = await runInstallChain({
      entry,
      session,
      platform,
      onStatus: (status) => update({ status }),
      onPercent: percent.push,
    });
    update({ status: installedStatus(record) });
    onInstalled(record);
  } catch (error) {
    update({ status: "", error: errorMessage(error) || "Install failed" });
  } finally {
    percent.stop();
    update({ installing: false, percent: null });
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
