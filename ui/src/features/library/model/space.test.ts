import { describe, expect, it } from "vitest";
import type { FreeSpace } from "../../../lib/commandTable";
import { mockBridge } from "../../../test/fakeBridge";
import type { LibraryEntry } from "./library";
import { neededBytes, shortfall, spaceWarning } from "./space";

const GB = 1e9;

const sized = (slug: string, sizeBytes?: number): LibraryEntry => ({
  product: {
    productId: `prod_${slug}`,
    slug,
    name: slug,
    platforms: { macos_arm64: { version: "1.0.0", sizeBytes }, windows_x64: { version: "1.0.0" } },
  },
});

describe("neededBytes", () => {
  it.each([
    ["one package", [sized("a", 1.2 * GB)], "macos-arm64", 3.6 * GB],
    ["the known sizes of several", [sized("a", 2 * GB), sized("b"), sized("c", 1 * GB)], "macos-arm64", 9 * GB],
    ["no known size", [sized("a"), sized("b")], "macos-arm64", null],
    ["a platform without sizes", [sized("a", 2 * GB)], "windows-x64", null],
  ])("for %s", (_, entries, platform, needed) => {
    expect(neededBytes(entries, platform)).toBe(needed);
  });
});

describe("shortfall", () => {
  const free = (downloadCache: number, vst3: number, au: number): FreeSpace => ({ downloadCache, vst3, au });

  it.each([
    [
      "the plug-in disk is the shortest",
      free(50 * GB, 9.8 * GB, 9.8 * GB),
      "macos-arm64",
      "Needs 14.2 GB, 9.8 GB free on the plug-in disk",
    ],
    [
      "the AU folder's disk is the shortest",
      free(50 * GB, 50 * GB, 2 * GB),
      "macos-arm64",
      "Needs 14.2 GB, 2.0 GB free on the plug-in disk",
    ],
    [
      "the download disk is the shortest",
      free(1.5 * GB, 50 * GB, 50 * GB),
      "macos-arm64",
      "Needs 14.2 GB, 1.5 GB free on the download disk",
    ],
    // Without Audio Units nothing goes to the AU folder.
    ["only the AU folder is short, off macOS", free(50 * GB, 50 * GB, 1 * GB), "windows-x64", ""],
    ["everything fits exactly", free(14.2 * GB, 14.2 * GB, 14.2 * GB), "macos-arm64", ""],
  ])("when %s", (_, space, platform, warning) => {
    expect(shortfall(14.2 * GB, space, platform)).toBe(warning);
  });
});

describe("spaceWarning", () => {
  it("asks for the free space only when a size is known, and installs without a warning when it cannot tell", async () => {
    const bridge = mockBridge({ get_free_space: { downloadCache: 100 * GB, vst3: 1 * GB, au: 100 * GB } });
    expect(await spaceWarning([sized("a")], "macos-arm64")).toBe("");
    expect(bridge.callsOf("get_free_space")).toEqual([]);
    expect(await spaceWarning([sized("a", 1 * GB)], "macos-arm64")).toBe(
      "Needs 3.0 GB, 1.0 GB free on the plug-in disk",
    );

    const failing = mockBridge({
      get_free_space: () => {
        throw "failed to read free space: Permission denied (os error 13)";
      },
    });
    expect(await spaceWarning([sized("a", 1 * GB)], "macos-arm64")).toBe("");
    expect(failing.callsOf("frontend_log")).toEqual([
      {
        level: "warn",
        message:
          "free space unknown, installing without a warning: failed to read free space: Permission denied (os error 13)",
      },
    ]);
  });
});
