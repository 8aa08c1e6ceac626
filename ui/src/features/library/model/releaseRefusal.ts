// What a card says beside the native text when the maker's keys refused a
// release: nothing was installed, and why in plain words; for a release older
// than the installed one, the downgrade the user may choose after being asked.
import { OLDER_THAN_INSTALLED, RELEASE_REFUSED } from "../../../lib/commandTable";

export interface ReleaseRefusal {
  text: string;
  /** Set when the release is older than the installed version: the two versions, for the question. */
  downgrade?: { installed: string; offered: string };
}

/** "… older than the installed version 1.5.0 (this is 1.4.2)": the installed version, then the offered one. */
const OLDER_VERSIONS = /^ (\S+) \(this is (\S+)\)$/;

/** The refusal an install's error text names, or null when it is another failure. */
export function releaseRefusal(error: string): ReleaseRefusal | null {
  if (!error.startsWith(`${RELEASE_REFUSED}:`)) return null;
  if (error.startsWith(OLDER_THAN_INSTALLED)) {
    const versions = OLDER_VERSIONS.exec(error.slice(OLDER_THAN_INSTALLED.length));
    if (versions) {
      const [, installed, offered] = versions;
      return {
        text: `Not installed: v${offered} is older than the installed v${installed}. Nothing was changed.`,
        downgrade: { installed, offered },
      };
    }
  }
  return {
    text: "Not installed: Tarnvale Audio's signature does not vouch for this package. Nothing was changed.",
  };
}
