import type { InstalledPluginRecord } from "../../../lib/commandTable";
import { displayPath } from "../../../lib/displayPath";

/** A card's line after an install: where the first bundle went, or where the package was left. */
export function installedStatus(record: InstalledPluginRecord): string {
  const [installedPath] = record.install_paths;
  return installedPath
    ? `Installed → ${displayPath(installedPath)}`
    : `Downloaded → ${displayPath(record.package_path)}`;
}
