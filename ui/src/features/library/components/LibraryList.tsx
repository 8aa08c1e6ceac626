import type { InstalledPluginRecord, InstallPaths } from "../../../lib/commands";
import type { LibraryEntry } from "../model/library";
import PluginCard from "./PluginCard";

interface LibraryListProps {
  entries: LibraryEntry[];
  platform: string;
  installPaths: InstallPaths;
  onInstalled: (slug: string, record: InstalledPluginRecord) => void;
  onUninstalled: (slug: string) => void;
}

/**
 * One card per entry, keyed by slug: where both plug-in tabs render this list,
 * switching between them keeps each slug's card, with what it is doing.
 */
export default function LibraryList({ entries, onInstalled, onUninstalled, ...shared }: LibraryListProps) {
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
          />
        );
      })}
    </ul>
  );
}
