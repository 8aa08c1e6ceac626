import { afterEach, describe, expect, it, vi } from "vitest";
import { INSTALL_CANCELLED, INSTALL_PAUSED, type InstalledPluginRecord } from "../../../lib/commandTable";
import { mockBridge } from "../../../test/fakeBridge";
import { installStatus } from "../../../test/installStatus";
import {
  InstallAll,
  type InstallAllDependencies,
  installAllLabel,
  type InstallProgress,
  installAllTooltip,
  RESULT_SHOWN_MS,
} from "./installAll";
import type { LibraryEntry } from "./library";

const entry = (slug: string): LibraryEntry => ({
  product: {
    productId: `prod_${slug}`,
    slug,
    name: slug.toUpperCase(),
    platforms: { macos_arm64: { version: "1.0.0" } },
  },
});

const record = (slug: string): InstalledPluginRecord => ({
  plugin_slug: slug,
  version: "1.0.0",
  installed_at: "2026-03-04T05:06:07.089Z",
  install_paths: [`/Users/ana/Library/Audio/Plug-Ins/VST3/${slug}.vst3`],
  package_path: "",
  beta_only: false,
});

// Installs that settle when the test says so, to watch the run step by step.
function installAllWithManualInstalls(more: Partial<InstallAllDependencies> = {}) {
  const calls: ({
    slug: string;
    succeed(): void;
    fail(error: unknown): void;
    signal: AbortSignal;
  } & InstallProgress)[] = [];
  const onInstalled = vi.fn();
  const installAll = new InstallAll({
    install: (item, progress, signal) =>
      new Promise((resolve, reject) =>
        calls.push({
          slug: item.product.slug,
          succeed: () => resolve(record(item.product.slug)),
          fail: reject,
          signal,
          ...progress,
        }),
      ),
    onInstalled,
    ...more,
  });
  const progress: string[] = [];
  installAll.subscribe(() => {
    const { progress: text } = installAll.getState();
    if (progress.at(-1) !== text) progress.push(text);
  });
  return { installAll, calls, onInstalled, progress };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("InstallAll.run", () => {
  it("installs one entry after another, counts a failure and goes on", async () => {
    vi.useFakeTimers();
    const bridge = mockBridge();
    const { installAll, calls, onInstalled, progress } = installAllWithManualInstalls();

    const run = installAll.run([entry("a"), entry("b"), entry("c")]);
    expect(installAll.getState()).toMatchObject({ running: true, progress: "Installing 0 of 3…" });
    expect(calls.map(({ slug }) => slug)).toEqual(["a"]);
    const queued = { queued: true, installing: false, status: "Queued", error: "", percent: null };
    expect(installAll.getState().cards).toEqual({
      a: { ...queued, queued: false, installing: true, status: "" },
      b: queued,
      c: queued,
    });

    calls[0].succeed();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    calls[1].fail("file integrity check failed (SHA-256 mismatch)");
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    calls[2].fail("");
    await run;

    expect(progress).toEqual([
      "Installing 0 of 3…",
      "Installing 1 of 3…",
      "Installing 2 of 3…",
      "Done — 1 installed, 2 failed: B (file integrity check failed (SHA-256 mismatch)); C (Install failed)",
    ]);
    // Each card keeps its result, as after a card install.
    const result = { queued: false, installing: false, percent: null };
    expect(installAll.getState().cards).toEqual({
      a: { ...result, status: "Installed → ~/Library/Audio/Plug-Ins/VST3/a.vst3", error: "" },
      b: { ...result, status: "", error: "file integrity check failed (SHA-256 mismatch)" },
      c: { ...result, status: "", error: "Install failed" },
    });
    expect(onInstalled.mock.calls).toEqual([["a", record("a")]]);
    expect(installAll.getState().running).toBe(false);
    expect(bridge.callsOf("frontend_log")).toEqual([
      { level: "warn", message: "install all: b failed: file integrity check failed (SHA-256 mismatch)" },
      { level: "warn", message: "install all: c failed: Install failed" },
    ]);

    // The result stays in the header for a while, then goes.
    vi.advanceTimersByTime(RESULT_SHOWN_MS - 1);
    expect(installAll.getState().progress).toMatch(/^Done — 1 installed, 2 failed/);
    vi.advanceTimersByTime(1);
    expect(installAll.getState().progress).toBe("");
  });

  it("reports every install done", async () => {
    const { installAll, calls, progress } = installAllWithManualInstalls();

    const run = installAll.run([entry("a"), entry("b")]);
    calls[0].succeed();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    calls[1].succeed();
    await run;

    expect(progress.at(-1)).toBe("All 2 installed ✓");
  });

  it("ignores a press while running and one with nothing pending", async () => {
    const { installAll, calls } = installAllWithManualInstalls();

    await installAll.run([]);
    expect(installAll.getState()).toEqual({ running: false, progress: "", cards: {} });

    const run = installAll.run([entry("a")]);
    await installAll.run([entry("b")]);
    calls[0].succeed();
    await run;
    expect(calls.map(({ slug }) => slug)).toEqual(["a"]);
  });

  it("does not let an earlier result's timer clear a new run's progress", async () => {
    vi.useFakeTimers();
    const { installAll, calls } = installAllWithManualInstalls();
    const first = installAll.run([entry("a")]);
    calls[0].succeed();
    await first;

    vi.advanceTimersByTime(RESULT_SHOWN_MS - 100);
    void installAll.run([entry("b")]);
    vi.advanceTimersByTime(200);

    expect(installAll.getState()).toMatchObject({ running: true, progress: "Installing 0 of 1…" });
  });

  it("shows the running entry's status and its progress at most once per frame", async () => {
    const { installAll, calls } = installAllWithManualInstalls();
    const renders = vi.fn();
    installAll.subscribe(renders);
    void installAll.run([entry("a"), entry("b")]);
    const card = () => installAll.getState().cards.a;

    calls[0].onStatus("Downloading…");
    renders.mockClear();
    for (const percent of [10, 30, 42]) calls[0].onPercent(percent);
    expect(card().percent).toBeNull();
    await new Promise(requestAnimationFrame);

    expect(card()).toMatchObject({ installing: true, status: "Downloading…", percent: 42 });
    expect(renders).toHaveBeenCalledTimes(1);
    expect(installAll.getState().cards.b.status).toBe("Queued");
  });

  it("starts no further entry once stopped, and drops the running one's outcome", async () => {
    const { installAll, calls, onInstalled, progress } = installAllWithManualInstalls();
    const run = installAll.run([entry("a"), entry("b")]);

    installAll.stop();
    calls[0].succeed();
    await run;

    expect(calls).toHaveLength(1);
    expect(onInstalled).not.toHaveBeenCalled();
    expect(progress).toEqual(["Installing 0 of 2…"]);
  });

  it("forgets a finished card's result when the card acts on its own, never a waiting one", async () => {
    const { installAll, calls } = installAllWithManualInstalls();
    const run = installAll.run([entry("a"), entry("b")]);
    installAll.forget("b");
    expect(installAll.getState().cards.b.status).toBe("Queued");

    calls[0].succeed();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    installAll.forget("a");
    calls[1].succeed();
    await run;

    expect(Object.keys(installAll.getState().cards)).toEqual(["b"]);
  });
});

describe("InstallAll, stopped by the user or short of space", () => {
  it("Cancel All cancels the running install, starts no waiting one, and counts the cancelled apart", async () => {
    const cancel = vi.fn();
    const onEntryEnded = vi.fn();
    const { installAll, calls, progress } = installAllWithManualInstalls({ cancel, onEntryEnded });
    const run = installAll.run([entry("a"), entry("b"), entry("c"), entry("d")]);
    calls[0].succeed();
    await vi.waitFor(() => expect(calls).toHaveLength(2));

    installAll.cancelAll();
    installAll.cancelAll();
    expect(installAll.getState().cancelling).toBe(true);
    expect(cancel.mock.calls).toEqual([["b"]]);
    expect(calls[1].signal.aborted).toBe(true);
    calls[1].fail(INSTALL_CANCELLED);
    await run;

    expect(calls.map(({ slug }) => slug)).toEqual(["a", "b"]);
    expect(progress).toEqual(["Installing 0 of 4…", "Installing 1 of 4…", "Done — 1 installed, 3 cancelled"]);
    const { cards, running, cancelling } = installAll.getState();
    expect([running, cancelling]).toEqual([false, undefined]);
    expect(
      Object.values(cards).map(({ status, error, queued, installing }) => [status, error, queued, installing]),
    ).toEqual([
      ["Installed → ~/Library/Audio/Plug-Ins/VST3/a.vst3", "", false, false],
      ["Cancelled", "", false, false],
      ["Cancelled", "", false, false],
      ["Cancelled", "", false, false],
    ]);
    expect(onEntryEnded).toHaveBeenCalledTimes(2);
  });

  it("names failed, cancelled and paused entries apart in the result, and shows each phase on the running card", async () => {
    const { installAll, calls, progress } = installAllWithManualInstalls();
    const run = installAll.run([entry("a"), entry("b"), entry("c"), entry("d")]);

    calls[0].onPhase?.({
      phase: "unpacking",
      seconds: null,
      entriesDone: 1,
      entriesTotal: 2,
      bytesDone: 5,
      bytesTotal: 10,
      bundle: null,
    });
    await new Promise(requestAnimationFrame);
    expect(installAll.getState().cards.a.phase?.phase).toBe("unpacking");
    calls[0].succeed();
    for (const [index, outcome] of [INSTALL_PAUSED, "disk full", INSTALL_CANCELLED].entries()) {
      await vi.waitFor(() => expect(calls).toHaveLength(index + 2));
      calls[index + 1].fail(outcome);
    }
    await run;

    expect(progress.at(-1)).toBe("Done — 1 installed, 1 failed, 1 cancelled, 1 paused: C (disk full)");
    const { cards } = installAll.getState();
    expect(cards.a.phase).toBeUndefined();
    expect([cards.b, cards.c, cards.d].map(({ status, error }) => [status, error])).toEqual([
      ["", ""],
      ["", "disk full"],
      ["Cancelled", ""],
    ]);
  });

  it("asks before a run the disks may be short for, and runs the entries of the press only when told to", async () => {
    const spaceWarning = vi.fn(async (entries: LibraryEntry[]) =>
      entries.length > 1 ? "Needs 14.2 GB, 9.8 GB free on the plug-in disk" : "",
    );
    const { installAll, calls } = installAllWithManualInstalls({ spaceWarning });

    await installAll.request([entry("a"), entry("b")]);
    expect(installAll.getState()).toMatchObject({
      running: false,
      spaceWarning: "Needs 14.2 GB, 9.8 GB free on the plug-in disk",
    });
    installAll.dismiss();
    expect(installAll.getState().spaceWarning).toBeUndefined();
    expect(calls).toEqual([]);

    await installAll.request([entry("a"), entry("b")]);
    const run = installAll.confirm();
    expect(installAll.getState()).toMatchObject({ running: true, spaceWarning: undefined });
    calls[0].succeed();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    calls[1].succeed();
    await run;

    // Without a warning the press runs at once.
    const single = installAll.request([entry("c")]);
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    calls[2].succeed();
    await single;
    expect(calls.map(({ slug }) => slug)).toEqual(["a", "b", "c"]);
  });
});

describe("InstallAll, downloading the next entry while one unpacks", () => {
  // Lets every promise the run chains settle.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("starts the next download once the running entry has its package, keeps two at most, and takes results in order", async () => {
    const { installAll, calls, onInstalled, progress } = installAllWithManualInstalls();
    const run = installAll.run([entry("a"), entry("b"), entry("c")]);

    calls[0].onPhase?.(installStatus("downloading"));
    await settle();
    expect(calls).toHaveLength(1);
    calls[0].onPhase?.(installStatus("unpacking"));
    await vi.waitFor(() => expect(calls).toHaveLength(2));

    // b has its package too, but c waits until a has ended; b's result waits for a's.
    calls[1].onPhase?.(installStatus("waiting"));
    calls[1].succeed();
    await settle();
    expect(calls).toHaveLength(2);
    expect(onInstalled).not.toHaveBeenCalled();
    expect(installAll.getState().cards.b.installing).toBe(true);

    calls[0].succeed();
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    expect(onInstalled.mock.calls.map(([slug]) => slug)).toEqual(["a", "b"]);
    calls[2].succeed();
    await run;
    expect(progress).toEqual(["Installing 0 of 3…", "Installing 1 of 3…", "Installing 2 of 3…", "All 3 installed ✓"]);
  });

  it("waits for the running entry to end when the disks would not hold the next beside it", async () => {
    const spaceWarning = vi.fn(async (entries: LibraryEntry[]) => (entries.length > 1 ? "Needs 2 GB" : ""));
    const { installAll, calls } = installAllWithManualInstalls({ spaceWarning });
    const run = installAll.run([entry("a"), entry("b")]);

    calls[0].onPhase?.(installStatus("unpacking"));
    await settle();
    expect(spaceWarning.mock.calls).toEqual([[[entry("a"), entry("b")]]]);
    expect(calls).toHaveLength(1);
    calls[0].succeed();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    calls[1].succeed();
    await run;
  });

  it("Cancel All cancels both running installs", async () => {
    const cancel = vi.fn();
    const { installAll, calls, progress } = installAllWithManualInstalls({ cancel });
    const run = installAll.run([entry("a"), entry("b"), entry("c")]);
    calls[0].onPhase?.(installStatus("unpacking"));
    await vi.waitFor(() => expect(calls).toHaveLength(2));

    installAll.cancelAll();
    expect(cancel.mock.calls).toEqual([["a"], ["b"]]);
    expect(calls.map(({ signal }) => signal.aborted)).toEqual([true, true]);
    // a was already placing its bundles, which completes.
    calls[0].succeed();
    calls[1].fail(INSTALL_CANCELLED);
    await run;
    expect(calls).toHaveLength(2);
    expect(progress.at(-1)).toBe("Done — 1 installed, 2 cancelled");
  });
});

describe("Install All button texts", () => {
  const idle = { running: false, progress: "" };

  it.each([
    [0, idle, "Install All", "No new plugins or updates to install"],
    [1, idle, "Install All (1)", "Install 1 plugin/update"],
    [2, idle, "Install All (2)", "Install 2 plugins/updates"],
    [3, { running: true, progress: "" }, "Installing…", "Install 3 plugins/updates"],
    [3, { running: true, progress: "Installing 1 of 3…" }, "Installing 1 of 3…", "Install 3 plugins/updates"],
    // After the run the result is in the subtitle; the button counts what is left.
    [1, { running: false, progress: "Done — 2 installed, 1 failed" }, "Install All (1)", "Install 1 plugin/update"],
  ])("with %i pending and %o: %s, tooltip %s", (pending, state, label, tooltip) => {
    expect(installAllLabel(pending, state)).toBe(label);
    expect(installAllTooltip(pending)).toBe(tooltip);
  });
});
