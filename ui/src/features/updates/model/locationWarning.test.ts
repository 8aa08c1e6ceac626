import { describe, expect, it } from "vitest";
import type { AppInstallInfo } from "../../../lib/commandTable";
import { locationWarning } from "./locationWarning";

const standardCopy = "/Applications/Tarnvale Audio Download Manager.app";

const at = (bundlePath: string, facts: Partial<AppInstallInfo>): AppInstallInfo => ({
  currentExe: `${bundlePath}/Contents/MacOS/tarnvale-manager`,
  bundlePath,
  inApplications: false,
  runningFromDmg: false,
  otherInstallPath: null,
  ...facts,
});

describe("locationWarning", () => {
  it.each([
    [
      "the disk image wins over a second copy",
      at("/Volumes/Manager/Tarnvale Audio Download Manager.app", {
        runningFromDmg: true,
        otherInstallPath: standardCopy,
      }),
      "You are running the Download Manager from a disk image",
    ],
    [
      "a second copy beside one in Downloads",
      at("/Users/ana/Downloads/Tarnvale Audio Download Manager.app", { otherInstallPath: standardCopy }),
      "A second copy of the Download Manager was found",
    ],
    ["the standard copy itself", at(standardCopy, { inApplications: true }), undefined],
    [
      "a copy in the user's own Applications beside the standard one",
      at("/Users/ana/Applications/Tarnvale Audio Download Manager.app", {
        inApplications: true,
        otherInstallPath: standardCopy,
      }),
      undefined,
    ],
    ["a lone copy outside Applications", at("/Users/ana/Downloads/X.app", { otherInstallPath: "" }), undefined],
  ])("%s", (_, info, title) => {
    expect(locationWarning(info)?.title).toBe(title);
  });

  it("names the other copy and says what to do", () => {
    expect(locationWarning(at("/Users/ana/Downloads/X.app", { otherInstallPath: standardCopy }))).toEqual({
      title: "A second copy of the Download Manager was found",
      text: `Another copy is installed at ${standardCopy}. Replace it with this version so you only have one copy installed.`,
    });
    expect(locationWarning(at("/Volumes/Manager/X.app", { runningFromDmg: true }))?.text).toBe(
      "Drag the app into your Applications folder and run it from there to avoid version clashes.",
    );
  });

  it("warns of nothing while the facts are unknown", () => {
    expect(locationWarning(null)).toBeNull();
  });
});
