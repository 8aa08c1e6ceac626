// "Verify All": a deep check of every installed plug-in against what its
// install placed, one after another, as one run with one progress figure.
import { Channel } from "../../../lib/bridge";
import { callCommand } from "../../../lib/commands";
import type { VerifyProgress, VerifyReport } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { coalesceToFrames } from "../../../lib/frames";
import { pageLog } from "../../../lib/log";
import { Store } from "../../../lib/store";

/** How one plug-in's check ended: the report's status, or "failed" when it could not be checked at all. */
export type CheckOutcome = VerifyReport["status"] | "failed";

export interface VerifyAllState {
  running: boolean;
  /** How much of the run is done, from 0 to 1. */
  done: number;
  /** The last finished run's summary line; empty before the first. */
  summary: string;
}

interface VerifyAllWiring {
  /** The slug the native side keys a plug-in's files by, from a manifest record's slug. */
  pluginSlugOf: (recordSlug: string) => string;
  /** Puts a text in the page's error line. */
  showError: (message: string) => void;
}

// The summary's parts, in the order they are listed.
const OUTCOME_WORDS: [CheckOutcome, string][] = [
  ["ok", "intact"],
  ["modified", "with changed files"],
  ["missing", "with missing files"],
  ["unknown", "without a file record"],
  ["failed", "could not be checked"],
];

/** "3 plug-ins checked: 2 intact, 1 with changed files"; the kinds no plug-in had are left out. */
export function summarize(outcomes: CheckOutcome[]): string {
  if (outcomes.length === 0) return "No plug-ins are installed.";
  const parts = OUTCOME_WORDS.map(([outcome, words]) => [outcomes.filter((o) => o === outcome).length, words] as const)
    .filter(([count]) => count > 0)
    .map(([count, words]) => `${count} ${words}`);
  const checked = outcomes.length === 1 ? "1 plug-in checked" : `${outcomes.length} plug-ins checked`;
  return `${checked}: ${parts.join(", ")}`;
}

/** How far one check is, from 0 to 1: by bytes, or by files when there are no bytes to read. */
function checkFraction({ filesDone, filesTotal, bytesDone, bytesTotal }: VerifyProgress): number {
  const fraction = bytesTotal > 0 ? bytesDone / bytesTotal : filesTotal > 0 ? filesDone / filesTotal : 0;
  return Math.min(Math.max(fraction, 0), 1);
}

/** Kept for the whole sign-in, so a run goes on, and its summary stays, across tab switches. */
export class VerifyAllStore extends Store<VerifyAllState> {
  constructor(private readonly wiring: VerifyAllWiring) {
    super({ running: false, done: 0, summary: "" });
  }

  /** Checks every installed plug-in; a second press while it runs does nothing. */
  async run(): Promise<void> {
    if (this.getState().running) return;
    this.update({ running: true, done: 0 });
    try {
      let recordSlugs: string[];
      try {
        recordSlugs = (await callCommand("get_installed_manifest")).map((record) => record.plugin_slug);
      } catch (failure) {
        this.wiring.showError(`Could not read the installed plug-ins: ${errorMessage(failure)}`);
        return;
      }
      // A plug-in's release and beta builds share one set of files.
      const pluginSlugs = [...new Set(recordSlugs.map(this.wiring.pluginSlugOf))];
      const outcomes: CheckOutcome[] = [];
      for (const [index, pluginSlug] of pluginSlugs.entries()) {
        outcomes.push(await this.check(pluginSlug, index, pluginSlugs.length));
      }
      const summary = summarize(outcomes);
      pageLog(`verify all: ${summary}`);
      this.update({ summary });
    } finally {
      this.update({ running: false });
    }
  }

  /** One plug-in's deep check, as the `index`th of `count`; its progress moves the run's. */
  private async check(pluginSlug: string, index: number, count: number): Promise<CheckOutcome> {
    const frames = coalesceToFrames<VerifyProgress>((progress) =>
      this.update({ done: (index + checkFraction(progress)) / count }),
    );
    try {
      const onProgress = new Channel<VerifyProgress>(frames.push);
      const { status } = await callCommand("verify_installed_plugin", { pluginSlug, deep: true, onProgress });
      if (status !== "ok") pageLog(`verify all: ${pluginSlug} ${status}`, "warn");
      return status;
    } catch (failure) {
      pageLog(`verify all: ${pluginSlug} could not be checked: ${errorMessage(failure)}`, "warn");
      return "failed";
    } finally {
      frames.stop();
      this.update({ done: (index + 1) / count });
    }
  }
}
