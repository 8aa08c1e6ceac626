// "Install All": every pending entry, one after another, with one line of
// progress for the header and, for each entry of the run, what its card shows.
import type { DownloadProgress, InstalledPluginRecord, InstallStatus } from "../../../lib/commandTable";
import { pageLog } from "../../../lib/log";
import { Store } from "../../../lib/store";
import { ENDED_ACTIVITY, type InstallActivity, trackInstall } from "./installActivity";
import { installedStatus, unfinished } from "./installedStatus";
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
  /** Set once "Cancel All" is pressed, until the run ends. */
  cancelling?: boolean;
  /** Said after a press when the disks may be short of space, until the user goes on or not. */
  spaceWarning?: string;
}

/** The activity's percent is the running entry's; the phase and speed are set while it reports them. */
export interface RunCard extends InstallActivity {
  queued: boolean;
  installing: boolean;
  status: string;
  error: string;
}

export interface InstallProgress {
  onStatus(status: string): void;
  onPercent(percent: number | null): void;
  onTransfer?(message: DownloadProgress): void;
  onPhase?(status: InstallStatus): void;
}

export interface InstallAllDependencies {
  /**
   * Installs one entry and resolves with its new record (the install chain);
   * once the signal is aborted it starts no native install.
   */
  install(entry: LibraryEntry, progress: InstallProgress, signal: AbortSignal): Promise<InstalledPluginRecord>;
  /** Applies a successful install to the library. */
  onInstalled(slug: string, record: InstalledPluginRecord): void;
  /** Asks the native side to cancel the install of the entry's slug. */
  cancel?(slug: string): void;
  /** The warning to give before installing the entries, or "" (see `spaceWarning`). */
  spaceWarning?(entries: LibraryEntry[]): Promise<string>;
  /** Called after each entry, however it ended: what the native side keeps paused may have changed. */
  onEntryEnded?(): void;
}

const plural = (n: number) => (n === 1 ? "" : "s");

/** The run's state for a slug, if the run holds it (a slug may be any text, "constructor" included). */
export function runCardOf(cards: Record<string, RunCard>, slug: string): RunCard | undefined {
  return Object.hasOwn(cards, slug) ? cards[slug] : undefined;
}

const QUEUED: RunCard = { queued: true, installing: false, status: "Queued", error: "", percent: null };
const CANCELLED_IN_QUEUE: RunCard = { ...QUEUED, queued: false, status: "Cancelled" };

/** The header's line once a run is over: what installed, and what did not, each kind of ending apart. */
function runResult(total: number, failures: string[], cancelled: number, paused: number): string {
  const unfinishedCount = failures.length + cancelled + paused;
  if (unfinishedCount === 0) return `All ${total} installed ✓`;
  const counts = [`${total - unfinishedCount} installed`];
  if (failures.length > 0) counts.push(`${failures.length} failed`);
  if (cancelled > 0) counts.push(`${cancelled} cancelled`);
  if (paused > 0) counts.push(`${paused} paused`);
  return `Done — ${counts.join(", ")}${failures.length > 0 ? `: ${failures.join("; ")}` : ""}`;
}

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
  /** The running entry's slug and what stops its chain before the native install starts. */
  private current: { slug: string; abort: AbortController } | null = null;
  /** The entries of a press held while the space warning waits for an answer. */
  private held: LibraryEntry[] = [];

  constructor(private readonly dependencies: InstallAllDependencies) {
    super({ running: false, progress: "", cards: {} });
  }

  /**
   * The press of "Install All": the run starts at once, unless the disks look
   * short of space for the entries; then it waits for `confirm` or `dismiss`.
   */
  async request(pending: LibraryEntry[]): Promise<void> {
    if (this.getState().running || pending.length === 0) return;
    const warning = (await this.dependencies.spaceWarning?.(pending)) ?? "";
    if (!warning) return this.run(pending);
    this.held = pending;
    this.update({ spaceWarning: warning });
  }

  /** Installs the entries held by the space warning all the same. */
  confirm = (): Promise<void> => {
    const held = this.held;
    this.dismiss();
    return this.run(held);
  };

  /** Drops the entries held by the space warning. */
  dismiss = (): void => {
    this.held = [];
    this.update({ spaceWarning: undefined });
  };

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
    let cancelled = 0;
    let paused = 0;
    this.update({
      running: true,
      progress: `Installing 0 of ${total}…`,
      cards: Object.fromEntries(pending.map((entry) => [entry.product.slug, QUEUED])),
    });

    for (const [index, entry] of pending.entries()) {
      const { slug, name } = entry.product;
      if (this.getState().cancelling) {
        // "Cancel All": what has not started yet does not start.
        for (const waiting of pending.slice(index)) this.updateCard(waiting.product.slug, CANCELLED_IN_QUEUE);
        cancelled += total - index;
        break;
      }
      this.updateCard(slug, { queued: false, installing: true, status: "", percent: null });
      const tracker = trackInstall((change) => this.updateCard(slug, change));
      this.current = { slug, abort: new AbortController() };
      let outcome: Partial<RunCard>;
      try {
        const record = await this.dependencies.install(
          entry,
          {
            ...tracker,
            onStatus: (status) => {
              if (generation === this.generation) this.updateCard(slug, { status });
            },
          },
          this.current.abort.signal,
        );
        if (generation !== this.generation) return;
        this.dependencies.onInstalled(slug, record);
        outcome = { status: installedStatus(record) };
      } catch (error) {
        if (generation !== this.generation) return;
        const { ending, status, error: reason } = unfinished(error);
        if (ending === "failed") {
          failures.push(`${name} (${reason})`);
          pageLog(`install all: ${slug} failed: ${reason}`, "warn");
        } else {
          if (ending === "cancelled") cancelled++;
          else paused++;
          pageLog(`install all: ${slug} ${ending}`);
        }
        outcome = { status, error: reason };
      } finally {
        tracker.stop();
        this.current = null;
        this.dependencies.onEntryEnded?.();
      }
      this.updateCard(slug, { ...outcome, installing: false, ...ENDED_ACTIVITY });
      const done = index + 1;
      if (done < total && !this.getState().cancelling) this.update({ progress: `Installing ${done} of ${total}…` });
    }

    this.update({ running: false, cancelling: undefined, progress: runResult(total, failures, cancelled, paused) });
    this.clearResult = setTimeout(() => this.update({ progress: "" }), RESULT_SHOWN_MS);
  }

  /** "Cancel All": the running install is cancelled and no waiting one starts. */
  cancelAll = (): void => {
    if (!this.getState().running || this.getState().cancelling) return;
    this.update({ cancelling: true });
    if (!this.current) return;
    this.current.abort.abort();
    this.dependencies.cancel?.(this.current.slug);
  };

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
