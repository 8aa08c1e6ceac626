// What a plug-in card shows, derived from its library entry, the platform and
// the plug-in folders. Pure, so the card's tables are tested without rendering.
import type { InstallPaths } from "../../../lib/commandTable";
import { displayPath } from "../../../lib/displayPath";
import { isMacPlatform } from "../../../lib/platform";
import { formatBytes } from "../../../lib/units";
import type { FilesStatus } from "./installedChecks";
import { compareVersions, type LibraryEntry, platformKey } from "./library";

export type Badge = "Update Available" | "Installed" | "Files missing" | "Files changed" | "Not Installed";

/** What the background checks found of the installed plug-in. */
export interface InstalledTruth {
  files?: FilesStatus;
  /** The version kept from before the last update, if any. */
  previousVersion?: string;
}

/** In place of "Installed" when the files differ from what was installed. */
const FILES_BADGE: Partial<Record<FilesStatus, Badge>> = { missing: "Files missing", modified: "Files changed" };

/** The main button's action, before the card's own busy state is taken into account. */
export type MainAction = "Update" | "Reinstall" | "Install";

export interface CardFacts {
  /** The platform release is a beta build (the product-level flag does not count). */
  beta: boolean;
  installed: boolean;
  updateAvailable: boolean;
  badge: Badge;
  versionLine: string;
  /** The release's package size, "1.2 GB"; empty when the catalogue does not give it. */
  size: string;
  formats: string[];
  initials: string;
  /** Where it is (or would be) installed, with the home folder as "~"; may be empty. */
  shownPath: string;
  /**
   * None on an orphan (no catalogue product) and without a release for the
   * platform: there is nothing to download, and the service would refuse.
   */
  mainAction: MainAction | null;
  /** "Uninstall": when installed, and on an orphan with any record, which nothing else could remove. */
  uninstallable: boolean;
  /** "Show Folder" and the path line: when installed, and on such an orphan when it has a recorded path. */
  folderShown: boolean;
  /** "Repair": the installed files are missing or changed. */
  repairable: boolean;
  /** "Revert to v…": the kept previous version, when it differs from the installed one. */
  revertTo: string | null;
}

export function cardFacts(
  entry: LibraryEntry,
  platform: string,
  installPaths: InstallPaths,
  truth: InstalledTruth = {},
): CardFacts {
  const release = entry.product.platforms?.[platformKey(platform)];
  const releaseVersion = release?.version;
  const installedVersion = entry.installed?.version;
  const installed = !!installedVersion;
  const updateAvailable = installed && !!releaseVersion && compareVersions(releaseVersion, installedVersion) === 1;

  let versionLine: string;
  if (updateAvailable) versionLine = `v${installedVersion} → v${releaseVersion} available`;
  else if (installed) versionLine = `v${installedVersion} · Up to date`;
  else if (releaseVersion) versionLine = `v${releaseVersion} available`;
  else versionLine = "No release for this platform yet";

  const recordedPath = entry.installed?.install_paths?.[0];
  const path = recordedPath || installPaths.vst3[0] || "";
  const removableOrphan = !!entry.orphan && !!entry.installed;
  const filesBadge = installed ? FILES_BADGE[truth.files ?? "unknown"] : undefined;
  const { previousVersion } = truth;
  return {
    beta: release?.betaOnly === true,
    installed,
    updateAvailable,
    badge: updateAvailable ? "Update Available" : installed ? (filesBadge ?? "Installed") : "Not Installed",
    versionLine,
    size: release?.sizeBytes === undefined ? "" : formatBytes(release.sizeBytes),
    formats: isMacPlatform(platform) ? ["VST3", "AU"] : ["VST3"],
    initials: initials(entry.product.name),
    shownPath: displayPath(path),
    mainAction:
      entry.orphan || !releaseVersion ? null : updateAvailable ? "Update" : installed ? "Reinstall" : "Install",
    uninstallable: installed || removableOrphan,
    folderShown: installed || (removableOrphan && !!recordedPath),
    repairable: !!filesBadge,
    revertTo: installed && previousVersion && previousVersion !== installedVersion ? previousVersion : null,
  };
}

/** The first ASCII letter or digit of the first two words that have one, upper-cased: "Drift Delay" gives "DD". */
export function initials(name: string): string {
  return name
    .split(/\s+/)
    .map((word) => word.replace(/[^A-Za-z0-9]/g, "").charAt(0))
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

/** The folder to open for an installed path: everything before its last "/", or the path itself when that is empty. */
export function folderOf(path: string): string {
  return path.slice(0, Math.max(path.lastIndexOf("/"), 0)) || path;
}
