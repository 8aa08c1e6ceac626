import { afterEach, describe, expect, it, vi } from "vitest";
import { installStatus } from "../../../test/installStatus";
import { type InstallActivity, statusLine, trackInstall, TransferMeter } from "./installActivity";

const MB = 1_000_000;

const status = installStatus;

afterEach(() => {
  vi.useRealTimers();
});

describe("TransferMeter", () => {
  it("measures over half a second at least, smooths the speed, and tells the time left", () => {
    const meter = new TransferMeter();
    const lines = [
      [0, 0],
      [200, 2.5 * MB], // too soon after the first to measure
      [1000, 10 * MB], // 10 MB/s over the first second
      [2000, 30 * MB], // 20 MB/s moves the speed by 0.3 of the difference: 13 MB/s
      [3000, 30 * MB], // a stall: down to 9.1 MB/s, not to zero
    ].map(([at, received]) => meter.sample(received, 60 * MB, at));

    // 50 MB left at 10 MB/s, then 30 MB at 13 and at 9.1 MB/s.
    expect(lines).toEqual(["", "", "10.0 MB/s · 5 s left", "13.0 MB/s · 3 s left", "9.1 MB/s · 4 s left"]);
  });

  it("begins afresh when the download starts over or the connection was lost", () => {
    const restarted = new TransferMeter();
    restarted.sample(50 * MB, null, 0);
    // Started over from zero: the bytes before do not count as negative speed.
    expect(restarted.sample(1 * MB, null, 1000)).toBe("");
    expect(restarted.sample(3 * MB, null, 2000)).toBe("2.0 MB/s");

    const reconnected = new TransferMeter();
    reconnected.sample(0, 40 * MB, 0);
    expect(reconnected.sample(4 * MB, 40 * MB, 1000)).toBe("4.0 MB/s · 9 s left");
    reconnected.restart();
    // Twenty seconds without bytes while retrying say nothing about the speed.
    reconnected.sample(4 * MB, 40 * MB, 21_000);
    expect(reconnected.sample(8 * MB, 40 * MB, 22_000)).toBe("4.0 MB/s · 8 s left");
  });
});

describe("statusLine", () => {
  const running = (change: Partial<InstallActivity & { status: string; error: string }>) => ({
    status: "Downloading…",
    error: "",
    percent: 42,
    ...change,
  });

  it.each([
    ["no phase reported", running({}), null, "Downloading…", " (42%)"],
    ["downloading", running({ phase: status("downloading") }), null, "Downloading…", " (42%)"],
    ["downloading, size unknown", running({ percent: null, phase: status("downloading") }), null, "Downloading…", ""],
    ["retrying", running({ phase: status("retrying", { seconds: 8 }) }), 8, "Connection lost — retrying", " in 8 s"],
    ["retrying, time up", running({ phase: status("retrying", { seconds: 8 }) }), 0, "Connection lost — retrying", "…"],
    ["verifying", running({ percent: 100, phase: status("verifying") }), null, "Verifying…", ""],
    [
      "unpacking, by bytes",
      running({ phase: status("unpacking", { bytesDone: 359, bytesTotal: 1000, entriesDone: 9, entriesTotal: 10 }) }),
      null,
      "Unpacking…",
      " 35 %",
    ],
    [
      "unpacking, by entries",
      running({ phase: status("unpacking", { entriesDone: 1, entriesTotal: 4 }) }),
      null,
      "Unpacking…",
      " 25 %",
    ],
    ["unpacking, nothing counted", running({ phase: status("unpacking") }), null, "Unpacking…", ""],
    [
      "installing a bundle",
      running({ phase: status("installing", { bundle: "Drift Delay.vst3" }) }),
      null,
      "Installing Drift Delay.vst3…",
      "",
    ],
  ])("while installing, %s: %s", (_, shown, secondsLeft, text, detail) => {
    expect(statusLine(shown, true, secondsLeft)).toEqual({ text, detail, error: false });
  });

  it("shows an error, or the status without numbers once the card no longer installs", () => {
    expect(statusLine(running({ error: "disk full", phase: status("unpacking") }), true, null)).toEqual({
      text: "disk full",
      detail: "",
      error: true,
    });
    expect(statusLine(running({ status: "Cancelled", phase: status("downloading") }), false, null)).toEqual({
      text: "Cancelled",
      detail: "",
      error: false,
    });
    expect(statusLine(running({ status: "" }), false, null)).toBeNull();
  });
});

describe("trackInstall", () => {
  it("applies percent, speed and phase together at most once per frame, and nothing once stopped", () => {
    vi.useFakeTimers();
    const apply = vi.fn();
    let now = 0;
    const tracker = trackInstall(apply, () => now);

    tracker.onPercent(10);
    tracker.onTransfer({ percent: 10, received_bytes: 0, total_bytes: 10 * MB });
    now = 1000;
    tracker.onPercent(20);
    tracker.onTransfer({ percent: 20, received_bytes: 2 * MB, total_bytes: 10 * MB });
    tracker.onPhase(status("downloading"));
    vi.advanceTimersToNextFrame();
    expect(apply.mock.calls).toEqual([[{ percent: 20, speed: "2.0 MB/s · 4 s left", phase: status("downloading") }]]);

    // A retry restarts the measurement: the time without bytes does not count.
    tracker.onPhase(status("retrying", { seconds: 4 }));
    now = 20_000;
    tracker.onTransfer({ percent: 20, received_bytes: 2 * MB, total_bytes: 10 * MB });
    now = 21_000;
    tracker.onTransfer({ percent: 50, received_bytes: 5 * MB, total_bytes: 10 * MB });
    vi.advanceTimersToNextFrame();
    expect(apply.mock.calls[1]).toEqual([{ phase: status("retrying", { seconds: 4 }), speed: "2.3 MB/s · 3 s left" }]);

    tracker.onPercent(60);
    tracker.stop();
    tracker.onPercent(70);
    vi.advanceTimersToNextFrame();
    expect(apply).toHaveBeenCalledTimes(2);
  });
});
