// "Install All": every pending entry, one after another, with one line of
// progress for the header.
import type { InstalledPluginRecord } from "../../../lib/commands";
import { errorMessage } from "../../../lib/errors";
import { pageLog } from "../../../lib/log";
import { Store } from "../../../lib/store";
import type { LibraryEntry } from "./library";

/** How long the result stays in the header once the run is over. */
export const RESULT_SHOWN_MS = 4000;

export interface InstallAllState {
  running: boolean;
  /** "Installing 2 of 5…", then the result; empty when idle. */
  progress: string;
}

export interface InstallAllDependencies {
  /** Installs one entry and resolves with its new record (the install chain). */
  install(entry: LibraryEntry): Promise<InstalledPluginRecord>;
  /** Applies a successful install to the library. */
  onInstalled(slug: string, record: InstalledPluginRecord): void;
}

const plural = (n: number) => (n === 1 ? "" : "s");

/** The header button's label; while running, the progress. */
export function installAllLabel(pendingCount: number, { running, progress }: InstallAllState): string {
  if (running) return progress || "Installing…";
  return pendingCount > 0 ? `Install All (${pendingCount})` : "Install All";
}

export function installAllTooltip(pendingCount: number): string {
  if (pendingCount === 0) return "No new plugins or updates to install";
  return `Install ${pendingCount} plugin${plural(pendingCount)}/update${plural(pendingCount)}`;
}

export class InstallAll extends Store<InstallAllState> {
  private clearResult: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly dependencies: InstallAllDependencies) {
    super({ running: false, progress: "" });
  }

  /**
   * Installs the entries pending at the press, strictly one after another. A
   * failure is counted and the run goes on; nothing of it shows on the cards.
   */
  async run(pending: LibraryEntry[]): Promise<void> {
    if (this.getState().running || pending.length === 0) return;
    // The result of an earlier run must not clear this run's progress.
    clearTimeout(this.clearResult);
    const total = pending.length;
    let failed = 0;
    this.update({ running: true, progress: `Installing 0 of ${total}…` });

    for (const [index, entry] of pending.entries()) {
      const { slug } = entry.product;
      try {
        this.dependencies.onInstalled(slug, await this.dependencies.install(entry));
      } catch (error) {
        failed++;
        pageLog(`install all: ${slug} failed: ${errorMessage(error)}`, "warn");
      }
      const done = index + 1;
      this.update({
        progress:
          done < total
            ? `Installing ${done} of ${total}…`
            : failed > 0
              ? `Done — ${total - failed} installed, ${failed} failed`
              : `All ${total} installed ✓`,
      });
    }

    this.update({ running: false });
    this.clearResult = setTimeout(() => this.update({ progress: "" }), RESULT_SHOWN_MS);
  }
}
