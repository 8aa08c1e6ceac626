// Whether the disks have room for what an install is about to write, asked
// before it starts. An estimate to warn by: the native side's own checks of
// the download and of the archive still refuse what does not fit.
import { callCommand } from "../../../lib/commands";
import type { FreeSpace } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { pageLog } from "../../../lib/log";
import { isMacPlatform } from "../../../lib/platform";
import { formatBytes } from "../../../lib/units";
import { type LibraryEntry, platformKey } from "./library";

/** The package, what it unpacks to, and the bundles placed from that: about three times a ZIP's size. */
const BYTES_NEEDED_PER_PACKAGE_BYTE = 3;

/** What installing the entries needs, from the package sizes the catalogue gives; null when it gives none. */
export function neededBytes(entries: LibraryEntry[], platform: string): number | null {
  const key = platformKey(platform);
  const sizes = entries.flatMap(({ product }) => product.platforms?.[key]?.sizeBytes ?? []);
  if (sizes.length === 0) return null;
  return BYTES_NEEDED_PER_PACKAGE_BYTE * sizes.reduce((sum, size) => sum + size, 0);
}

/**
 * "Needs 14.2 GB, 9.8 GB free on the plug-in disk" when the least free of the
 * download cache and the plug-in folders the packages go to is short; else "".
 */
export function shortfall(needed: number, free: FreeSpace, platform: string): string {
  const pluginFree = isMacPlatform(platform) ? Math.min(free.vst3, free.au) : free.vst3;
  const [least, disk] = free.downloadCache < pluginFree ? [free.downloadCache, "download"] : [pluginFree, "plug-in"];
  return needed > least ? `Needs ${formatBytes(needed)}, ${formatBytes(least)} free on the ${disk} disk` : "";
}

/** The warning to give before installing the entries, or "" when they fit or the sizes are unknown. */
export async function spaceWarning(entries: LibraryEntry[], platform: string): Promise<string> {
  const needed = neededBytes(entries, platform);
  if (needed === null) return "";
  try {
    return shortfall(needed, await callCommand("get_free_space"), platform);
  } catch (error) {
    pageLog(`free space unknown, installing without a warning: ${errorMessage(error)}`, "warn");
    return "";
  }
}
