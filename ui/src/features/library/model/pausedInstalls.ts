// Downloads the user paused, kept by the native side across restarts until
// they are resumed or discarded.
import { callCommand } from "../../../lib/commands";
import type { PausedInstall } from "../../../lib/commandTable";
import { Store } from "../../../lib/store";
import { formatBytes } from "../../../lib/units";
import { baseSlug } from "./library";

export interface PausedInstallsState {
  paused: PausedInstall[];
}

export class PausedInstalls extends Store<PausedInstallsState> {
  constructor() {
    super({ paused: [] });
  }

  /** Reads the list again; when it cannot be read, the last one known stays. */
  read = async (): Promise<void> => {
    try {
      this.update({ paused: await callCommand("get_paused_installs") });
    } catch {
      // Nothing to show either way: the cards go on without a paused line.
    }
  };

  /** Removes the kept download of the entry's slug; rejects with the native error text. */
  discard = async (slug: string): Promise<void> => {
    const pluginSlug = baseSlug(slug);
    await callCommand("discard_paused_install", { pluginSlug });
    this.update({ paused: this.getState().paused.filter((paused) => paused.pluginSlug !== pluginSlug) });
  };
}

/** The kept download of a library slug: a beta build shares its download with the release. */
export function pausedFor(paused: PausedInstall[], slug: string): PausedInstall | undefined {
  return paused.find((install) => install.pluginSlug === baseSlug(slug));
}

/** "Paused — 45 % of 1.2 GB"; without a known total, how much is kept. */
export function pausedLine({ receivedBytes, totalBytes }: PausedInstall): string {
  if (!totalBytes) return `Paused — ${formatBytes(receivedBytes)} downloaded`;
  return `Paused — ${Math.min(100, Math.floor((receivedBytes / totalBytes) * 100))} % of ${formatBytes(totalBytes)}`;
}
