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

/** How a run's entries ended so far. */
interface RunTally {
  total: number;
  done: number;
  failures: string[];
  cancelled: number;
  paused: number;
}

/** How an install ended: its new record, or why not. */
type Outcome = { record: InstalledPluginRecord } | { error: unknown };

/** The phases an install reports once its package is downloaded. */
const AFTER_DOWNLOAD = new Set<InstallStatus["phase"]>(["waiting", "unpacking", "installing"]);

/** The header's line once a run is over: what installed, and what did not, each kind of ending apart. */
function runResult({ total, failures, cancelled, paused }: RunTally): string {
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
  /** By slug, the entries whose install runs, each with what stops its chain before the native install starts. */
  private readonly running = new Map<string, AbortController>();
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
   * Installs the entries pending at the press, in order. While one unpacks and
   * places its bundles the next one downloads, when the disks have room for
   * both (the native side places one at a time); each result is taken in the
   * list's order. A failure is shown on its card, named in the result, and the
   * run goes on.
   */
  async run(pending: LibraryEntry[]): Promise<void> {
    if (this.getState().running || pending.length === 0) return;
    const generation = ++this.generation;
    // The result of an earlier run must not clear this run's progress.
    clearTimeout(this.clearResult);
    const tally: RunTally = { total: pending.length, done: 0, failures: [], cancelled: 0, paused: 0 };
    this.update({
      running: true,
      progress: `Installing 0 of ${tally.total}…`,
      cards: Object.fromEntries(pending.map((entry) => [entry.product.slug, QUEUED])),
    });

    // Entry i starts once entry i-1 has downloaded its package and entry i-2 has ended.
    let previousDownloaded = Promise.resolve();
    let endedBeforePrevious = Promise.resolve();
    let endedSoFar = Promise.resolve();
    for (const [index, entry] of pending.entries()) {
      if (index > 0) {
        await Promise.all([previousDownloaded, endedBeforePrevious]);
        if (!(await this.roomBeside(pending[index - 1], entry))) await endedSoFar;
        if (generation !== this.generation) return;
      }
      if (this.getState().cancelling) {
        // "Cancel All": what has not started yet does not start.
        for (const waiting of pending.slice(index)) this.updateCard(waiting.product.slug, CANCELLED_IN_QUEUE);
        tally.cancelled += tally.total - index;
        break;
      }
      const { downloaded, ended } = this.start(entry, generation);
      previousDownloaded = downloaded;
      endedBeforePrevious = endedSoFar;
      endedSoFar = Promise.all([endedSoFar, ended]).then(([, outcome]) => this.take(entry, outcome, tally, generation));
    }
    await endedSoFar;
    if (generation !== this.generation) return;

    this.update({ running: false, cancelling: undefined, progress: runResult(tally) });
    this.clearResult = setTimeout(() => this.update({ progress: "" }), RESULT_SHOWN_MS);
  }

  /** "Cancel All": the running installs are cancelled and no waiting one starts. */
  cancelAll = (): void => {
    if (!this.getState().running || this.getState().cancelling) return;
    this.update({ cancelling: true });
    for (const [slug, abort] of this.running) {
      abort.abort();
      this.dependencies.cancel?.(slug);
    }
  };

  /**
   * Ends a run (the user signed out): no further entry starts and the running
   * ones' outcomes are dropped.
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

  /** Whether the disks have room for `next` beside `previous`, when that one still runs. */
  private async roomBeside(previous: LibraryEntry, next: LibraryEntry): Promise<boolean> {
    if (!this.running.has(previous.product.slug)) return true;
    return !(await this.dependencies.spaceWarning?.([previous, next]));
  }

  /**
   * Starts the entry's install. `downloaded` settles once its package is
   * downloaded (the native side reports a later phase) or the install has
   * ended; `ended` with how it ended, never rejecting.
   */
  private start(entry: LibraryEntry, generation: number): { downloaded: Promise<void>; ended: Promise<Outcome> } {
    const { slug } = entry.product;
    this.updateCard(slug, { queued: false, installing: true, status: "", percent: null });
    const tracker = trackInstall((change) => this.updateCard(slug, change));
    const abort = new AbortController();
    this.running.set(slug, abort);
    let markDownloaded = () => {};
    const downloaded = new Promise<void>((resolve) => (markDownloaded = resolve));
    const progress: InstallProgress = {
      ...tracker,
      onPhase: (status) => {
        if (AFTER_DOWNLOAD.has(status.phase)) markDownloaded();
        tracker.onPhase(status);
      },
      onStatus: (status) => {
        if (generation === this.generation) this.updateCard(slug, { status });
      },
    };
    const ended = this.dependencies
      .install(entry, progress, abort.signal)
      .then(
        (record): Outcome => ({ record }),
        (error: unknown): Outcome => ({ error }),
      )
      .finally(() => {
        markDownloaded();
        tracker.stop();
        this.running.delete(slug);
        this.dependencies.onEntryEnded?.();
      });
    return { downloaded, ended };
  }

  /** Applies an ended install to the library, its card and the run's count. */
  private take(entry: LibraryEntry, outcome: Outcome, tally: RunTally, generation: number): void {
    if (generation !== this.generation) return;
    const { slug, name } = entry.product;
    let shown: Partial<RunCard>;
    if ("record" in outcome) {
      this.dependencies.onInstalled(slug, outcome.record);
      shown = { status: installedStatus(outcome.record) };
    } else {
      const { ending, status, error: reason } = unfinished(outcome.error);
      if (ending === "failed") {
        tally.failures.push(`${name} (${reason})`);
        pageLog(`install all: ${slug} failed: ${reason}`, "warn");
      } else {
        if (ending === "cancelled") tally.cancelled++;
        else tally.paused++;
        pageLog(`install all: ${slug} ${ending}`);
      }
      shown = { status, error: reason };
    }
    this.updateCard(slug, { ...shown, installing: false, ...ENDED_ACTIVITY });
    tally.done++;
    if (tally.done < tally.total && !this.getState().cancelling)
      this.update({ progress: `Installing ${tally.done} of ${tally.total}…` });
  }

  private updateCard(slug: string, change: Partial<RunCard>): void {
    const { cards } = this.getState();
    this.update({ cards: { ...cards, [slug]: { ...runCardOf(cards, slug)!, ...change } } });
  }
}
