// What is really on disk for each installed plug-in: a quick check of its files
// against what its install placed, and the previous version kept beside it. Both
// are read in the background whenever a record is new (each load of the library,
// each install, repair or revert), so they never hold up the cards.
import { callCommand } from "../../../lib/commands";
import type { InstalledPluginRecord, PreviousVersion, VerifyReport } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { pageLog } from "../../../lib/log";
import { Store } from "../../../lib/store";
import { baseSlug, type LibraryEntry } from "./library";

export type FilesStatus = VerifyReport["status"];

export interface InstalledChecksState {
  /** By base slug, what the last check found; absent until it answers, and when it could not check. */
  files: Record<string, FilesStatus>;
  /** The kept previous versions, by base slug. */
  previous: PreviousVersion[];
}

export class InstalledChecks extends Store<InstalledChecksState> {
  /** By slug, the record last seen, so that only new records are checked. */
  private seen = new Map<string, InstalledPluginRecord>();
  /** By base slug, the number of the latest check asked for: an older answer is dropped. */
  private readonly latestCheck = new Map<string, number>();
  private checksAsked = 0;
  private previousAsked = 0;

  constructor() {
    super({ files: {}, previous: [] });
  }

  /**
   * Checks the plug-in of every record not seen before, and when there is any,
   * reads the kept previous versions again. A record of another install forgets
   * what was found of the one before it.
   */
  follow = (library: LibraryEntry[]): void => {
    const records = new Map(
      library.flatMap(({ installed }) => (installed ? [[installed.plugin_slug, installed]] : [])),
    );
    const fresh = [...records.values()].filter((record) => this.seen.get(record.plugin_slug) !== record);
    const reinstalled = fresh.filter((record) => {
      const before = this.seen.get(record.plugin_slug);
      return before && before.installed_at !== record.installed_at;
    });
    this.seen = records;
    if (fresh.length === 0) return;
    if (reinstalled.length) this.forget(reinstalled.map((record) => baseSlug(record.plugin_slug)));
    void this.readPrevious();
    for (const slug of new Set(fresh.map((record) => baseSlug(record.plugin_slug)))) void this.check(slug);
  };

  /** The quick check of one plug-in (base slug); a failure leaves it unknown and is logged. */
  check = async (slug: string): Promise<void> => {
    const asked = ++this.checksAsked;
    this.latestCheck.set(slug, asked);
    let status: FilesStatus | undefined;
    try {
      ({ status } = await callCommand("verify_installed_plugin", { pluginSlug: slug, deep: false }));
    } catch (error) {
      pageLog(`verify ${slug}: ${errorMessage(error)}`, "warn");
    }
    if (this.latestCheck.get(slug) !== asked) return;
    if (status) this.update({ files: { ...this.getState().files, [slug]: status } });
    else this.forget([slug]);
  };

  /** Reads the kept previous versions; when they cannot be read, the last ones known stay. */
  readPrevious = async (): Promise<void> => {
    const asked = ++this.previousAsked;
    try {
      const previous = await callCommand("get_previous_versions");
      if (asked === this.previousAsked) this.update({ previous });
    } catch (error) {
      pageLog(`previous versions: ${errorMessage(error)}`, "warn");
    }
  };

  private forget(slugs: string[]): void {
    const files = { ...this.getState().files };
    for (const slug of slugs) delete files[slug];
    this.update({ files });
  }
}

/** What the checks know of one library slug: a beta build shares its files with the release. */
export function checksFor({ files, previous }: InstalledChecksState, slug: string) {
  const base = baseSlug(slug);
  return {
    files: files[base],
    previousVersion: previous.find((kept) => kept.pluginSlug === base)?.version,
  };
}
