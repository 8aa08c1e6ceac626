import type { InstalledPluginRecord, InstallPaths, PausedInstall } from "../../../lib/commandTable";
import { checksFor, type InstalledChecksState } from "../model/installedChecks";
import { type RunCard, runCardOf } from "../model/installAll";
import type { LibraryEntry } from "../model/library";
import { pausedFor } from "../model/pausedInstalls";
import PluginCard from "./PluginCard";

interface LibraryListProps {
  entries: LibraryEntry[];
  platform: string;
  installPaths: InstallPaths;
  onInstalled: (slug: string, record: InstalledPluginRecord) => void;
  onUninstalled: (slug: string) => void;
  /** By slug, the entries of the last "Install All" run. */
  runCards?: Record<string, RunCard>;
  /** A card starts an action of its own. */
  onOwnAction?: (slug: string) => void;
  /** The downloads kept by a pause. */
  paused?: PausedInstall[];
  onDiscardPaused?: (slug: string) => Promise<void>;
  /** A card's own install has ended. */
  onInstallEnded?: () => void;
  /** What the background checks found of the installed plug-ins. */
  checks?: InstalledChecksState;
}

/**
 * One card per entry, keyed by slug: where both plug-in tabs render this list,
 * switching between them keeps each slug's card, with what it is doing.
 */
export default function LibraryList(props: LibraryListProps) {
  const {
    entries,
    onInstalled,
    onUninstalled,
    runCards = {},
    onOwnAction,
    paused = [],
    onDiscardPaused,
    checks,
    ...shared
  } = props;
  return (
    <ul className="flex flex-col gap-3">
      {entries.map((entry) => {
        const { slug } = entry.product;
        return (
          <PluginCard
            key={slug}
            entry={entry}
            {...shared}
            onInstalled={(record) => onInstalled(slug, record)}
            onUninstalled={() => onUninstalled(slug)}
            runCard={runCardOf(runCards, slug)}
            onOwnAction={onOwnAction && (() => onOwnAction(slug))}
            paused={pausedFor(paused, slug)}
            onDiscardPaused={onDiscardPaused && (() => onDiscardPaused(slug))}
            truth={checks && checksFor(checks, slug)}
          />
        );
      })}
    </ul>
  );
}
