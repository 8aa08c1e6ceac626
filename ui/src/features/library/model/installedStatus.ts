import { INSTALL_CANCELLED, INSTALL_PAUSED, type InstalledPluginRecord } from "../../../lib/commandTable";
import { displayPath } from "../../../lib/displayPath";
import { errorMessage } from "../../../lib/errors";

/** A card's line after an install: where the first bundle went, or where the package was left. */
export function installedStatus(record: InstalledPluginRecord): string {
  const [installedPath] = record.install_paths;
  return installedPath
    ? `Installed → ${displayPath(installedPath)}`
    : `Downloaded → ${displayPath(record.package_path)}`;
}

/** How an install that did not finish ended, and what its card says about it. */
export interface Unfinished {
  /** The user stopped it ("cancelled", "paused"), or it "failed". */
  ending: "cancelled" | "paused" | "failed";
  status: string;
  error: string;
}

/**
 * A cancel is no error: the card reads "Cancelled". A pause says nothing
 * itself: the kept download's line takes its place. Any other failure shows
 * its message, or "Install failed" when it has none.
 */
export function unfinished(failure: unknown): Unfinished {
  const message = errorMessage(failure);
  if (message === INSTALL_CANCELLED) return { ending: "cancelled", status: "Cancelled", error: "" };
  if (message === INSTALL_PAUSED) return { ending: "paused", status: "", error: "" };
  return { ending: "failed", status: "", error: message || "Install failed" };
}
