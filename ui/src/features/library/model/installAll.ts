// "Install All": every pending entry, one after another, with one line of
// progress for the header and, for each entry of the run, what its card shows.
import type { InstalledPluginRecord } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { coalesceToFrames } from "../../../lib/frames";
import { pageLog } from "../../../lib/log";
import { Store } from "../../../lib/store";
import { installedStatus } from "./installedStatus";
import type { LibraryEntry } from "./library";

/** How long the result stays in the header once the run is over. */
export const RESULT_SHOWN_MS = 4000;

export interface InstallAllState {
  running: boolean;
  /** "Installing 2 of 5…", then the result; empty when idle. */
  progress: string;
  /**
   * By slug, the entries of the last run: waiting, installing, or their result
   * as a card install shows it. A result stays until the next run or until
   * the card starts an action of its own (see `forget`).
   */
  cards: Record<string, RunCard>;
}

export interface RunCard {
  queued: boolean;
  installing: boolean;
  status: string;
  error: string;
  /** The latest progress percent while installing; null when none is known. */
  percent: number | null;
}

export interface InstallProgress {
  onStatus(status: string): void;
  onPercent(percent: number | null): void;
}

export interface InstallAllDependencies {
  /** Installs one entry and resolves with its new record (the install chain). */
  install(entry: LibraryEntry, progress: InstallProgress): Promise<InstalledPluginRecord>;
  /** Applies a successful install to the library. */
  onInstalled(slug: string, record: InstalledPluginRecord): void;
}

const plural = (n: number) => (n === 1 ? "" : "s");

/** The run's state for a slug, if the run holds it (a slug may be any text, "constructor" included). */
export function runCardOf(cards: Record<string, RunCard>, slug: string): RunCard | undefined {
  return Object.hasOwn(cards, slug) ? cards[slug] : undefined;
}

const QUEUED: RunCard = { queued: true, installing: false, status: "Queued", error: "", percent: null };

/** The header button's label; while running, the progress. */
export function installAllLabel(
  pendingCount: number,
  { running, progress }: Pick<InstallAllState, "running" | "progress">,
): string {
  if (running) return progress || "Installing…";
  return pendingCount > 0 ? `Install All (${pendingCount})` : "Install All";
}

export function installAllTooltip(pendingCount: number): string {
  if (pendingCount === 0) return "No new plugins or updates to install";
  return `Install ${pendingCount} plugin${plural(pendingCount)}/update${plural(pendingCount)}`;
}

export class InstallAll extends Store<InstallAllState> {
  private clearResult: ReturnType<typeof setTimeout> | undefined;
  /** Counts runs started and stopped, so a stopped run notices it is no longer the current one. */
  private generation = 0;

  constructor(private readonly dependencies: InstallAllDependencies) {
    super({ running: false, progress: "", cards: {} });
  }

  /**
   * Installs the entries pending at the press, strictly one after another. A
   * failure is shown on its card, named in the result, and the run goes on.
   */
  async run(pending: LibraryEntry[]): Promise<void> {
    if (this.getState().running || pending.length === 0) return;
    const generation = ++this.generation;
    // The result of an earlier run must not clear this run's progress.
    clearTimeout(this.clearResult);
    const total = pending.length;
    const failures: string[] = [];
    this.update({
      running: true,
      progress: `Installing 0 of ${total}…`,
      cards: Object.fromEntries(pending.map((entry) => [entry.product.slug, QUEUED])),
    });

    for (const [index, entry] of pending.entries()) {
      const { slug, name } = entry.product;
      this.updateCard(slug, { queued: false, installing: true, status: "", percent: null });
      // Progress comes once per downloaded chunk; the card redraws at most once per frame.
      const percent = coalesceToFrames((value: number | null) => this.updateCard(slug, { percent: value }));
      let outcome: Partial<RunCard>;
      try {
        const record = await this.dependencies.install(entry, {
          onStatus: (status) => {
            if (generation === this.generation) this.updateCard(slug, { status });
          },
          onPercent: percent.push,
        });
        if (generation !== this.generation) return;
        this.dependencies.onInstalled(slug, record);
        outcome = { status: installedStatus(record) };
      } catch (error) {
        if (generation !== this.generation) return;
        const reason = errorMessage(error) || "Install failed";
        failures.push(`${name} (${reason})`);
        pageLog(`install all: ${slug} failed: ${reason}`, "warn");
        outcome = { status: "", error: reason };
      } finally {
        percent.stop();
      }
      this.updateCard(slug, { ...outcome, installing: false, percent: null });
      const done = index + 1;
      this.update({
        progress:
          done < total
            ? `Installing ${done} of ${total}…`
            : failures.length > 0
              ? `Done — ${total - failures.length} installed, ${failures.length} failed: ${failures.join("; ")}`
              : `All ${total} installed ✓`,
      });
    }

    this.update({ running: false });
    this.clearResult = setTimeout(() => this.update({ progress: "" }), RESULT_SHOWN_MS);
  }

  /**
   * Ends a run (the user signed out): no further entry starts and the running
   * one's outcome is dropped.
   */
  stop(): void {
    this.generation++;
    clearTimeout(this.clearResult);
  }

  /** The card starts an action of its own: it shows that instead of this run's result. */
  forget = (slug: string): void => {
    const card = runCardOf(this.getState().cards, slug);
    if (!card || card.queued || card.installing) return;
    const cards = { ...this.getState().cards };
    delete cards[slug];
    this.update({ cards });
  };

  private updateCard(slug: string, change: Partial<RunCard>): void {
    const { cards } = this.getState();
    this.update({ cards: { ...cards, [slug]: { ...runCardOf(cards, slug)!, ...change } } });
  }
}
