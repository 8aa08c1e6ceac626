// Where the running copy lives, turned into the warning the user sees, if any.
import type { AppInstallInfo } from "../../../lib/commandTable";

export interface LocationWarning {
  title: string;
  text: string;
}

/**
 * A copy run from its disk image, or one run from outside Applications while
 * another is installed, clashes with itself when it updates. A copy in the
 * user's own Applications folder is fine even beside the standard one.
 */
export function locationWarning(info: AppInstallInfo | null): LocationWarning | null {
  if (!info) return null;
  if (info.runningFromDmg) {
    return {
      title: "You are running the Download Manager from a disk image",
      text: "Drag the app into your Applications folder and run it from there to avoid version clashes.",
    };
  }
  if (info.otherInstallPath && !info.inApplications) {
    return {
      title: "A second copy of the Download Manager was found",
      text: `Another copy is installed at ${info.otherInstallPath}. Replace it with this version so you only have one copy installed.`,
    };
  }
  return null;
}
