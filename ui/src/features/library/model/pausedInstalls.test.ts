import { describe, expect, it } from "vitest";
import type { PausedInstall } from "../../../lib/commandTable";
import { mockBridge } from "../../../test/fakeBridge";
import { PausedInstalls, pausedFor, pausedLine } from "./pausedInstalls";

const kept = (pluginSlug: string, receivedBytes: number, totalBytes: number | null): PausedInstall => ({
  pluginSlug,
  filename: `${pluginSlug}-1.0.0-macos-arm64.zip`,
  receivedBytes,
  totalBytes,
  pausedAt: "2026-03-04T05:06:07.089Z",
});

describe("pausedLine", () => {
  it.each([
    [kept("a", 549_000_000, 1_200_000_000), "Paused — 45 % of 1.2 GB"],
    [kept("a", 1_200_000_000, 1_200_000_000), "Paused — 100 % of 1.2 GB"],
    [kept("a", 12_345_678, null), "Paused — 12.3 MB downloaded"],
  ])("%o reads %s", (paused, line) => {
    expect(pausedLine(paused)).toBe(line);
  });
});

describe("PausedInstalls", () => {
  it("reads the list, keeps the last one when a read fails, and finds a beta build's download under its base slug", async () => {
    const list = [kept("grain-cloud", 10, 100)];
    let answer = (): unknown => list;
    mockBridge({ get_paused_installs: () => answer() });
    const paused = new PausedInstalls();

    await paused.read();
    answer = () => {
      throw "command get_paused_installs not found";
    };
    await paused.read();

    expect(paused.getState().paused).toEqual(list);
    expect(pausedFor(paused.getState().paused, "grain-cloud-beta")).toEqual(list[0]);
    expect(pausedFor(paused.getState().paused, "grain")).toBeUndefined();
  });

  it("discards one by its base slug, and keeps it when the native side cannot", async () => {
    const bridge = mockBridge({
      get_paused_installs: [kept("grain-cloud", 10, 100), kept("drift-delay", 5, 100)],
      discard_paused_install: ({ pluginSlug }: Record<string, unknown>) => {
        if (pluginSlug === "drift-delay")
          throw "failed to discard paused install: Device or resource busy (os error 16)";
        return null;
      },
    });
    const paused = new PausedInstalls();
    await paused.read();

    await paused.discard("grain-cloud-beta");
    await expect(paused.discard("drift-delay")).rejects.toBe(
      "failed to discard paused install: Device or resource busy (os error 16)",
    );

    expect(bridge.callsOf("discard_paused_install")).toEqual([
      { pluginSlug: "grain-cloud" },
      { pluginSlug: "drift-delay" },
    ]);
    expect(paused.getState().paused.map(({ pluginSlug }) => pluginSlug)).toEqual(["drift-delay"]);
  });
});
