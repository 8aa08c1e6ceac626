import { describe, expect, it } from "vitest";
import { sharedCases } from "../../../test/sharedCases";
import { cardFacts, folderOf, initials } from "./cardFacts";
import type { LibraryEntry, PlatformRelease } from "./library";

const card = sharedCases<{
  versionLines: {
    name: string;
    installed: string | null;
    release: PlatformRelease | null;
    badge: string;
    versionLine: string;
  }[];
}>("card.json");

describe("the badge and version line, as the program lists them too", () => {
  it.each(card.versionLines)("$name", ({ installed, release, badge, versionLine }) => {
    const entry: LibraryEntry = {
      product: {
        productId: "p1",
        slug: "drift-delay",
        name: "Drift Delay",
        platforms: release ? { macos_arm64: release } : {},
      },
      ...(installed !== null && {
        installed: {
          plugin_slug: "drift-delay",
          version: installed,
          installed_at: "",
          install_paths: [],
          package_path: "",
          beta_only: false,
        },
      }),
    };
    expect(cardFacts(entry, "macos-arm64", { vst3: [], au: [] })).toMatchObject({ badge, versionLine });
  });
});

describe("initials", () => {
  it.each([
    ["Drift Delay", "DD"],
    ["Halo Verb Pro", "HV"],
    ["vox", "V"],
    ["  Tape\t\tEcho ", "TE"],
    ["(Grain) #Cloud", "GC"],
    ["Éclair 2049", "C2"],
    ["— Old Synth (Beta)", "OS"],
    ["", ""],
  ])("%j gives %j", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe("folderOf", () => {
  it.each([
    ["/Users/ana/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3", "/Users/ana/Library/Audio/Plug-Ins/VST3"],
    ["/Drift Delay.vst3", "/Drift Delay.vst3"],
    ["Drift Delay.vst3", "Drift Delay.vst3"],
  ])("%s opens %s", (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});
