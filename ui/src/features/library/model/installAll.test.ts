import { afterEach, describe, expect, it, vi } from "vitest";
import type { InstalledPluginRecord } from "../../../lib/commands";
import { mockBridge } from "../../../test/fakeBridge";
import { InstallAll, installAllLabel, installAllTooltip, RESULT_SHOWN_MS } from "./installAll";
import type { LibraryEntry } from "./library";

const entry = (slug: string): LibraryEntry => ({
  product: { productId: `prod_${slug}`, slug, name: slug, platforms: { macos_arm64: { version: "1.0.0" } } },
});

const record = (slug: string): InstalledPluginRecord => ({
  plugin_slug: slug,
  version: "1.0.0",
  installed_at: "2026-03-04T05:06:07.089Z",
  install_paths: [],
  package_path: "",
  beta_only: false,
});

// Installs that settle when the test says so, to watch the run step by step.
function installAllWithManualInstalls() {
  const calls: { slug: string; succeed(): void; fail(error: unknown): void }[] = [];
  const onInstalled = vi.fn();
  const installAll = new InstallAll({
    install: (item) =>
      new Promise((resolve, reject) =>
        calls.push({ slug: item.product.slug, succeed: () => resolve(record(item.product.slug)), fail: reject }),
      ),
    onInstalled,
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
    expect(installAll.getState()).toEqual({ running: true, progress: "Installing 0 of 3…" });
    expect(calls.map(({ slug }) => slug)).toEqual(["a"]);

    calls[0].succeed();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    calls[1].fail("file integrity check failed (SHA-256 mismatch)");
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    calls[2].succeed();
    await run;

    expect(progress).toEqual(["Installing 0 of 3…", "Installing 1 of 3…", "Installing 2 of 3…", "Done — 2 installed, 1 failed"]);
    expect(onInstalled.mock.calls).toEqual([
      ["a", record("a")],
      ["c", record("c")],
    ]);
    expect(installAll.getState().running).toBe(false);
    expect(bridge.callsOf("frontend_log")).toEqual([
      { level: "warn", message: "install all: b failed: file integrity check failed (SHA-256 mismatch)" },
    ]);

    // The result stays in the header for a while, then goes.
    vi.advanceTimersByTime(RESULT_SHOWN_MS - 1);
    expect(installAll.getState().progress).toBe("Done — 2 installed, 1 failed");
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
    expect(installAll.getState()).toEqual({ running: false, progress: "" });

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

    expect(installAll.getState()).toEqual({ running: true, progress: "Installing 0 of 1…" });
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
