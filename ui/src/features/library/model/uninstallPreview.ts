// What the uninstall dialog lists: each thing an uninstall removes, with the
// space it takes.
import type { UninstallPreview } from "../../../lib/commandTable";
import { displayPath } from "../../../lib/displayPath";
import { formatBytes } from "../../../lib/units";

export interface RemovedItem {
  what: string;
  /** With the home folder as "~". */
  path: string;
  size: string;
}

/** The bundles, then the kept package, the receipt and the kept previous version, each when there is one. */
export function removedItems(preview: UninstallPreview, previousVersion?: string): RemovedItem[] {
  const item = (what: string, { path, bytes }: { path: string; bytes: number }) => ({
    what,
    path: displayPath(path),
    size: formatBytes(bytes),
  });
  const kept = [
    ["Downloaded package", preview.package],
    ["Install receipt", preview.receipt],
    [previousVersion ? `Previous version v${previousVersion}` : "Previous version", preview.previousVersion],
  ] as const;
  return [
    ...preview.bundles.map((bundle) => item("Plug-in", bundle)),
    ...kept.flatMap(([what, found]) => (found ? [item(what, found)] : [])),
  ];
}

/** Every byte the uninstall frees, as "1.2 MB". */
export function freedSize(preview: UninstallPreview): string {
  const found = [...preview.bundles, preview.package, preview.receipt, preview.previousVersion];
  return formatBytes(found.reduce((sum, item) => sum + (item?.bytes ?? 0), 0));
}
