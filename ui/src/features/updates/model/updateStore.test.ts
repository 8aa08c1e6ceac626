import { describe, expect, it } from "vitest";
import type { ManagerUpdateInfo } from "../../../lib/commandTable";
import { VENDOR_API_BASE } from "../../../lib/config";
import { deferred } from "../../../test/deferred";
import { mockBridge } from "../../../test/fakeBridge";
import { UpdateStore } from "./updateStore";

const release = (version: string, canAutoInstall: boolean): ManagerUpdateInfo => ({
  version,
  downloadUrl: `https://downloads.example/TarnvaleAudioManager-${version}.dmg`,
  sha256: canAutoInstall ? "ab".repeat(32) : "",
  filename: `TarnvaleAudioManager-${version}.dmg`,
  releaseNotes: "Faster installs",
  canAutoInstall,
});

/** A bridge whose update check answers `check` and whose installs wait for the test to settle them. */
function updateBridge(check: () => ManagerUpdateInfo | null | Promise<ManagerUpdateInfo | null>) {
  const installs: ReturnType<typeof deferred<null>>[] = [];
  const bridge = mockBridge({
    check_manager_update: check,
    install_manager_update: () => {
      installs.push(deferred<null>());
      return installs.at(-1)!.promise;
    },
  });
  const logLines = () => bridge.callsOf("frontend_log").map(({ level, message }) => `${level} ${message}`);
  /** Streams a progress message to the latest install's channel. */
  const progress = (percent: number | null) =>
    bridge.send(bridge.callsOf("install_manager_update").at(-1)!.onProgress, {
      percent,
      received_bytes: 1024,
      total_bytes: percent === null ? null : 4096,
    });
  return { bridge, installs, logLines, progress };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the start-up decision", () => {
  it("installs an auto-installable release at once under the overlay, following its progress", async () => {
    const info = release("0.4.0", true);
    const { bridge, installs, logLines, progress } = updateBridge(() => info);
    const store = new UpdateStore();

    const decision = store.checkAndMaybeAutoUpdate("macos-arm64");
    await settle();

    expect(bridge.callsOf("check_manager_update")).toEqual([{ apiBase: VENDOR_API_BASE, platform: "macos-arm64" }]);
    const [installArgs] = bridge.callsOf("install_manager_update");
    expect(installArgs).toMatchObject({ url: info.downloadUrl, expectedSha256: info.sha256, filename: info.filename });
    expect(store.getState()).toMatchObject({ overlay: { version: "0.4.0", percent: 0 }, offered: null });

    progress(37.5);
    expect(store.getState().overlay).toEqual({ version: "0.4.0", percent: 37.5 });
    progress(null);
    expect(store.getState().overlay).toEqual({ version: "0.4.0", percent: null });

    installs[0].resolve(null);
    await decision;
    expect(store.getState().overlay).not.toBeNull();
    expect(logLines()).toEqual([
      "info checkAndMaybeAutoUpdate: start platform=macos-arm64",
      "info checkAndMaybeAutoUpdate: update found version=0.4.0 canAutoInstall=true hasSha=true",
      `info runAutoInstall: start version=0.4.0 url=${info.downloadUrl}`,
      "info runAutoInstall: install_manager_update returned (relaunch expected)",
    ]);
  });

  it("falls back to the banner with the failure text when the installation fails", async () => {
    const info = release("0.4.0", true);
    const { installs, logLines, progress } = updateBridge(() => info);
    const store = new UpdateStore();

    const decision = store.checkAndMaybeAutoUpdate("macos-arm64");
    await settle();
    installs[0].reject("update integrity check failed (SHA-256 mismatch)");
    await decision;

    expect(store.getState()).toMatchObject({
      overlay: null,
      offered: info,
      bannerInstall: { installing: false, error: "update integrity check failed (SHA-256 mismatch)" },
    });
    expect(logLines().at(-1)).toBe("error runAutoInstall: FAILED: update integrity check failed (SHA-256 mismatch)");

    // A progress message that trails the answer does not bring the overlay back.
    progress(100);
    expect(store.getState().overlay).toBeNull();
  });

  it.each([
    [
      "a release that cannot be installed in place is offered",
      () => release("0.4.0", false),
      "info checkAndMaybeAutoUpdate: not auto-installable, showing banner",
      "0.4.0",
    ],
    ["no newer release shows nothing", () => null, "info checkAndMaybeAutoUpdate: up to date (no info)", undefined],
    [
      "a failed check shows nothing",
      () => {
        throw "version check request failed: Could not connect to server";
      },
      "error checkAndMaybeAutoUpdate: check_manager_update threw: version check request failed: Could not connect to server",
      undefined,
    ],
  ])("%s", async (_, check, lastLine, offeredVersion) => {
    const { bridge, logLines } = updateBridge(check);
    const store = new UpdateStore();

    await store.checkAndMaybeAutoUpdate("macos-arm64");

    expect(logLines().at(-1)).toBe(lastLine);
    expect(store.getState().offered?.version).toBe(offeredVersion);
    expect(store.getState().overlay).toBeNull();
    expect(bridge.callsOf("install_manager_update")).toEqual([]);
  });

  it("runs the automatic installation once at a time, and again after a failure", async () => {
    const info = release("0.4.0", true);
    const { bridge, installs, logLines } = updateBridge(() => info);
    const store = new UpdateStore();

    const first = store.runAutoInstall(info);
    await store.runAutoInstall(info);
    expect(bridge.callsOf("install_manager_update")).toHaveLength(1);
    expect(logLines().at(-1)).toBe("info runAutoInstall: SKIPPED (already started) version=0.4.0");

    installs[0].reject("failed to mount update image: No such file or directory (os error 2)");
    await first;
    void store.runAutoInstall(info);
    await settle();
    expect(bridge.callsOf("install_manager_update")).toHaveLength(2);
    expect(store.getState().overlay).toEqual({ version: "0.4.0", percent: 0 });
  });
});

describe("the periodic check", () => {
  it("offers each new version once, bringing back a dismissed banner only for a newer one", async () => {
    let answer: ManagerUpdateInfo | null = release("0.4.0", false);
    const { bridge } = updateBridge(() => answer);
    const store = new UpdateStore();

    await store.checkAndMaybeAutoUpdate("macos-arm64");
    store.dismissBanner();
    await store.periodicCheck("macos-arm64");
    expect(store.getState()).toMatchObject({ offered: { version: "0.4.0" }, bannerDismissed: true });

    answer = release("0.5.0", true);
    await store.periodicCheck("macos-arm64");
    expect(store.getState()).toMatchObject({ offered: { version: "0.5.0" }, bannerDismissed: false, overlay: null });
    // It only offers, even a release it could install in place.
    expect(bridge.callsOf("install_manager_update")).toEqual([]);
  });

  it("keeps an offered banner when it finds nothing or fails, and logs nothing", async () => {
    let check: () => ManagerUpdateInfo | null = () => release("0.4.0", false);
    const { logLines } = updateBridge(() => check());
    const store = new UpdateStore();
    await store.periodicCheck("macos-arm64");
    const before = logLines().length;

    check = () => null;
    await store.periodicCheck("macos-arm64");
    check = () => {
      throw "version check request failed: timeout";
    };
    await store.periodicCheck("macos-arm64");

    expect(store.getState().offered?.version).toBe("0.4.0");
    expect(logLines()).toHaveLength(before);
  });

  it("starts no check until the running one has answered", async () => {
    const answers: ReturnType<typeof deferred<ManagerUpdateInfo | null>>[] = [];
    const { bridge } = updateBridge(() => {
      answers.push(deferred<ManagerUpdateInfo | null>());
      return answers.at(-1)!.promise;
    });
    const checks = () => bridge.callsOf("check_manager_update").length;
    const store = new UpdateStore();

    const startup = store.checkAndMaybeAutoUpdate("macos-arm64");
    void store.periodicCheck("macos-arm64");
    await settle();
    expect(checks()).toBe(1);
    answers[0].resolve(null);
    await startup;

    const periodic = store.periodicCheck("macos-arm64");
    void store.periodicCheck("macos-arm64");
    await settle();
    expect(checks()).toBe(2);
    answers[1].reject("version check request failed: Operation too slow");
    await periodic;

    // A failed check holds nothing back either.
    const next = store.periodicCheck("macos-arm64");
    await settle();
    expect(checks()).toBe(3);
    answers[2].resolve(release("0.4.0", false));
    await next;
    expect(store.getState().offered?.version).toBe("0.4.0");
  });
});

describe("installing from the banner", () => {
  it("follows the progress, then marks the installation done", async () => {
    const { installs, progress } = updateBridge(() => release("0.4.0", true));
    const store = new UpdateStore();
    await store.periodicCheck("macos-arm64");

    const install = store.installFromBanner();
    expect(store.getState().bannerInstall).toEqual({ installing: true, percent: 0, error: "", done: false });
    await settle();
    progress(64.2);
    expect(store.getState().bannerInstall.percent).toBe(64.2);

    installs[0].resolve(null);
    await install;
    expect(store.getState().bannerInstall).toMatchObject({ installing: false, done: true, error: "" });
    expect(store.getState().overlay).toBeNull();
  });

  it("shows the native refusal of a second installation and can be tried again", async () => {
    const { bridge, installs } = updateBridge(() => release("0.4.0", true));
    const store = new UpdateStore();
    await store.periodicCheck("macos-arm64");

    const install = store.installFromBanner();
    await settle();
    installs[0].reject("an update is already in progress");
    await install;
    expect(store.getState().bannerInstall).toMatchObject({
      installing: false,
      done: false,
      error: "an update is already in progress",
    });

    void store.installFromBanner();
    expect(store.getState().bannerInstall).toMatchObject({ installing: true, error: "" });
    await settle();
    expect(bridge.callsOf("install_manager_update")).toHaveLength(2);
  });

  it("does nothing for a release that can only be downloaded", async () => {
    const { bridge } = updateBridge(() => release("0.4.0", false));
    const store = new UpdateStore();
    await store.periodicCheck("macos-arm64");

    await store.installFromBanner();

    expect(bridge.callsOf("install_manager_update")).toEqual([]);
    expect(store.getState().bannerInstall.installing).toBe(false);
  });
});
