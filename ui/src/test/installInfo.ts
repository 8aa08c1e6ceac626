// Where the running copy lives, as the page tests give it.
import type { AppInstallInfo } from "../lib/commandTable";

/** The manager in /Applications, the one copy there is. */
export const standardCopy: AppInstallInfo = {
  currentExe: "/Applications/Tarnvale Audio Download Manager.app/Contents/MacOS/tarnvale-manager",
  bundlePath: "/Applications/Tarnvale Audio Download Manager.app",
  inApplications: true,
  runningFromDmg: false,
  otherInstallPath: null,
};
