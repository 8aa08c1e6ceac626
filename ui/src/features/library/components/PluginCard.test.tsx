import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type {
  InstalledPluginRecord,
  InstallPaths,
  InstallResult,
  InstallStatus,
  PausedInstall,
  UninstallPreview,
} from "../../../lib/commandTable";
import type { SignInRecord } from "../../../lib/session";
import { expectNoAxeViolations } from "../../../test/axe";
import { mockBridge } from "../../../test/fakeBridge";
import { jsonResponse, mockVendor } from "../../../test/fakeVendor";
import { installStatus } from "../../../test/installStatus";
import { signedInAs } from "../../../test/signedIn";
import type { CatalogueProduct, LibraryEntry } from "../model/library";
import PluginCard, { type PluginCardProps } from "./PluginCard";

const auth: SignInRecord = { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } };
const home = "/Users/ana";
const installPaths: InstallPaths = {
  vst3: [`${home}/Library/Audio/Plug-Ins/VST3`],
  au: [`${home}/Library/Audio/Plug-Ins/Components`],
};

const drift = (release: CatalogueProduct["platforms"][string] | null = { version: "1.4.2" }): CatalogueProduct => ({
  productId: "prod_drift",
  slug: "drift-delay",
  name: "Drift Delay",
  platforms: release ? { macos_arm64: release } : {},
});

const record = (version: string, extra: Partial<InstalledPluginRecord> = {}): InstalledPluginRecord => ({
  plugin_slug: "drift-delay",
  version,
  installed_at: "2025-06-01T10:00:00.000Z",
  install_paths: [`${home}/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3`],
  package_path: "/tmp/tarnvale-manager/downloads/drift-delay/drift-delay-1.4.0-macos-arm64.zip",
  beta_only: false,
  ...extra,
});

function renderCard(
  entry: LibraryEntry,
  { platform = "macos-arm64", ...more }: Partial<Omit<PluginCardProps, "entry">> = {},
) {
  const onInstalled = vi.fn();
  const onUninstalled = vi.fn();
  render(
    <ul>
      <PluginCard
        entry={entry}
        platform={platform}
        installPaths={installPaths}
        onInstalled={onInstalled}
        onUninstalled={onUninstalled}
        {...more}
      />
    </ul>,
    { wrapper: signedInAs(auth) },
  );
  return { onInstalled, onUninstalled };
}

const card = () => within(screen.getByRole("listitem"));
const buttonLabels = () =>
  card()
    .queryAllByRole("button")
    .map((button) => button.textContent);
// The status line as shown; its live region (role "status") holds the text without the percent.
const statusLine = () => card().queryByRole("status")?.parentElement?.textContent;

const uninstallDialog = () => screen.queryByRole("alertdialog");
const confirmUninstall = () => fireEvent.click(within(uninstallDialog()!).getByRole("button", { name: "Uninstall" }));

// A promise the test settles, for commands that should stay pending for a while.
function pending<T>() {
  let settle!: { resolve: (value: T) => void; reject: (error: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

describe("PluginCard", () => {
  it.each([
    ["not installed", drift(), undefined, "Not Installed", "v1.4.2 available", ["Install"]],
    // Without a release here the service refuses a download: no Install, nor Reinstall.
    ["without a release here", drift(null), undefined, "Not Installed", "No release for this platform yet", []],
    ["with a release without a version", drift({}), undefined, "Not Installed", "No release for this platform yet", []],
    [
      "up to date",
      drift(),
      record("1.4.2"),
      "Installed",
      "v1.4.2 · Up to date",
      ["Show Folder", "Uninstall", "Reinstall"],
    ],
    [
      "older",
      drift(),
      record("1.4.0"),
      "Update Available",
      "v1.4.0 → v1.4.2 available",
      ["Show Folder", "Uninstall", "Update"],
    ],
    [
      "newer than the release",
      drift(),
      record("1.5.0"),
      "Installed",
      "v1.5.0 · Up to date",
      ["Show Folder", "Uninstall", "Reinstall"],
    ],
    [
      "of unknown version",
      drift({ version: "1.0.0" }),
      record("unknown"),
      "Update Available",
      "vunknown → v1.0.0 available",
      ["Show Folder", "Uninstall", "Update"],
    ],
    [
      "installed, no release here",
      drift(null),
      record("1.4.0"),
      "Installed",
      "v1.4.0 · Up to date",
      ["Show Folder", "Uninstall"],
    ],
    // An empty version counts as not installed: no path, no folder, no uninstall.
    ["with an empty version", drift(), record(""), "Not Installed", "v1.4.2 available", ["Install"]],
  ])("%s: badge, version line and buttons", (_, product, installed, badge, versionLine, buttons) => {
    mockBridge();
    renderCard({ product, installed });

    expect(card().getByText(badge)).toBeInTheDocument();
    expect(card().getByText(versionLine)).toBeInTheDocument();
    expect(buttonLabels()).toEqual(buttons);
    expect(card().queryByText(/^~\//) !== null).toBe(!!installed?.version);
  });

  it.each([
    ["installed", "1.0.0", ["/Users/ana/Old Synth.vst3"], "Installed", ["Show Folder", "Uninstall"]],
    // A record with an empty version can still be removed, and its folder shown when it has one.
    [
      "recorded with an empty version",
      "",
      ["/Users/ana/Old Synth.vst3"],
      "Not Installed",
      ["Show Folder", "Uninstall"],
    ],
    ["recorded with an empty version and no path", "", [], "Not Installed", ["Uninstall"]],
  ])("an orphan %s offers no main button, which has nothing to download", (_, version, paths, badge, buttons) => {
    mockBridge();
    const orphan = { productId: "installed:old-synth", slug: "old-synth", name: "Old Synth", platforms: {} };
    renderCard({
      product: orphan,
      installed: record(version, { plugin_slug: "old-synth", install_paths: paths }),
      orphan: true,
    });

    expect(buttonLabels()).toEqual(buttons);
    expect(card().getByText(badge)).toBeInTheDocument();
    expect(card().queryByText("~/Old Synth.vst3") !== null).toBe(paths.length > 0);
  });

  it("shows the installed path with ~, opens its folder, and shows a failure to open on the card", async () => {
    const bridge = mockBridge({
      show_in_folder: () => {
        throw "failed to open folder: No such file or directory (os error 2)";
      },
    });
    renderCard({ product: drift(), installed: record("1.4.2") });

    expect(card().getByText("~/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3")).toBeInTheDocument();
    fireEvent.click(card().getByRole("button", { name: "Show Folder Drift Delay" }));

    expect(bridge.callsOf("show_in_folder")).toEqual([{ path: `${home}/Library/Audio/Plug-Ins/VST3` }]);
    await vi.waitFor(() =>
      expect(statusLine()).toBe(
        "Could not open the folder: failed to open folder: No such file or directory (os error 2)",
      ),
    );
    expect(card().getByRole("status").parentElement).toHaveClass("text-red-700");
  });

  it("without recorded install paths shows the VST3 folder, and Show Folder does nothing", () => {
    const bridge = mockBridge({ show_in_folder: null });
    renderCard({ product: drift(), installed: record("1.4.2", { install_paths: [] }) });

    expect(card().getByText("~/Library/Audio/Plug-Ins/VST3")).toBeInTheDocument();
    fireEvent.click(card().getByRole("button", { name: "Show Folder Drift Delay" }));

    expect(bridge.callsOf("show_in_folder")).toEqual([]);
  });

  it.each([
    ["macos-arm64", ["VST3", "AU"]],
    ["windows-x64", ["VST3"]],
  ])("on %s shows the format chips %j", (platform, formats) => {
    mockBridge();
    renderCard({ product: drift() }, { platform });

    expect(["VST3", "AU"].filter((format) => card().queryByText(format))).toEqual(formats);
  });

  it.each([
    ["a beta build", { version: "0.9.0", betaOnly: true }, false, true],
    ["a release of a beta product", { version: "0.9.0" }, true, false],
  ])("%s: Beta Build chip %s", (_, release, productBeta, chip) => {
    mockBridge();
    renderCard({ product: { ...drift(release), betaOnly: productBeta } });

    expect(card().queryByText("Beta Build") !== null).toBe(chip);
    expect(card().getByText("DD")).toBeInTheDocument();
  });

  it("installs with its status and progress, then shows where it went", async () => {
    const answer = pending<InstallResult>();
    const bridge = mockBridge({ download_and_install_plugin: () => answer.promise, upsert_installed_plugin: null });
    mockVendor({
      "POST /api/downloads/request": () =>
        jsonResponse(200, { url: "https://cdn/x.zip", sha256: "ab", version: "1.4.2" }),
    });
    const { onInstalled } = renderCard({ product: drift(), installed: record("1.4.0") });

    fireEvent.click(card().getByRole("button", { name: "Update Drift Delay" }));

    expect(await card().findByText("Downloading…")).toBeInTheDocument();
    expect(buttonLabels()).toEqual(["Show Folder", "Uninstall", "Installing…"]);
    expect(
      card()
        .getAllByRole("button")
        .every((button) => (button as HTMLButtonElement).disabled),
    ).toBe(true);
    expect(card().queryByRole("progressbar")).not.toBeInTheDocument();

    const [{ onProgress }] = bridge.callsOf("download_and_install_plugin");
    for (const percent of [10, 30, 41.6])
      bridge.send(onProgress, { percent, received_bytes: percent, total_bytes: 100 });
    // Shown and announced as a whole number, however finely the download reports it.
    await vi.waitFor(() => expect(statusLine()).toBe("Downloading… (42%)"));
    expect(card().getByRole("status")).toHaveTextContent(/^Downloading…$/);
    const bar = card().getByRole("progressbar", { name: "Drift Delay download progress" });
    expect(bar).toHaveAttribute("aria-valuenow", "42");
    expect(bar.firstElementChild).toHaveStyle({ width: "41.6%" });

    answer.resolve({
      mode: "installed",
      downloaded_path: "/tmp/x.zip",
      installed_paths: [
        `${home}/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3`,
        `${home}/Library/Audio/Plug-Ins/Components/Drift Delay.component`,
      ],
    });

    await vi.waitFor(() => expect(statusLine()).toBe("Installed → ~/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3"));
    expect(onInstalled).toHaveBeenCalledWith(expect.objectContaining({ plugin_slug: "drift-delay", version: "1.4.2" }));
    expect(card().queryByRole("progressbar")).not.toBeInTheDocument();
    // A progress message that comes after the answer changes nothing.
    bridge.send(onProgress, { percent: 100, received_bytes: 100, total_bytes: 100 });
    await new Promise(requestAnimationFrame);
    expect(statusLine()).toBe("Installed → ~/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3");
  });

  it.each([
    [
      "a package that installed nothing",
      { mode: "downloaded", downloaded_path: `${home}/Downloads/x.zip`, installed_paths: [] },
      "Downloaded → ~/Downloads/x.zip",
      false,
    ],
    [
      "a native failure",
      "file integrity check failed (SHA-256 mismatch)",
      "file integrity check failed (SHA-256 mismatch)",
      true,
    ],
    ["a failure without a text", "", "Install failed", true],
  ])("after %s shows %j", async (_, outcome, shown, isError) => {
    mockBridge({
      download_and_install_plugin: () => {
        if (typeof outcome === "string") throw outcome;
        return outcome;
      },
      upsert_installed_plugin: null,
    });
    mockVendor({ "POST /api/downloads/request": () => jsonResponse(200, { url: "https://cdn/x.zip", sha256: "ab" }) });
    const { onInstalled } = renderCard({ product: drift() });

    fireEvent.click(card().getByRole("button", { name: "Install Drift Delay" }));

    await vi.waitFor(() => expect(statusLine()).toBe(shown));
    expect(card().getByRole("status").parentElement).toHaveClass(isError ? "text-red-700" : "text-ta-teal-dk");
    expect(onInstalled).toHaveBeenCalledTimes(isError ? 0 : 1);
    expect(buttonLabels()).toEqual(["Install"]);
  });

  it("uninstalls, and an empty failure reads Uninstall failed", async () => {
    const answers = [pending<string[]>(), pending<string[]>()];
    const bridge = mockBridge({
      uninstall_plugin: () => answers[bridge.callsOf("uninstall_plugin").length - 1].promise,
    });
    const { onUninstalled } = renderCard({ product: drift(), installed: record("1.4.2") });

    fireEvent.click(card().getByRole("button", { name: "Uninstall Drift Delay" }));
    confirmUninstall();
    expect(statusLine()).toBe("Uninstalling…");
    expect(buttonLabels()).toEqual(["Show Folder", "Uninstalling…", "Reinstall"]);
    expect(
      card()
        .getAllByRole("button")
        .every((button) => (button as HTMLButtonElement).disabled),
    ).toBe(true);
    answers[0].reject("");
    await vi.waitFor(() => expect(statusLine()).toBe("Uninstall failed"));
    expect(onUninstalled).not.toHaveBeenCalled();

    fireEvent.click(card().getByRole("button", { name: "Uninstall Drift Delay" }));
    confirmUninstall();
    answers[1].resolve([`${home}/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3`]);
    await vi.waitFor(() => expect(statusLine()).toBe("Uninstalled"));
    expect(onUninstalled).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("uninstall_plugin")).toEqual([{ pluginSlug: "drift-delay" }, { pluginSlug: "drift-delay" }]);
  });
});

describe("PluginCard, stopping and resuming", () => {
  const status = installStatus;
  const nextFrame = () => act(() => new Promise(requestAnimationFrame));
  const speedLine = () => card().queryByText(/\/s/)?.textContent ?? null;

  // An install that runs until the test settles it, with the vendor's download answer ready.
  function installing() {
    const answer = pending<InstallResult>();
    const bridge = mockBridge({
      download_and_install_plugin: () => answer.promise,
      upsert_installed_plugin: null,
      cancel_plugin_install: null,
      pause_plugin_install: null,
      get_free_space: { downloadCache: 100e9, vst3: 9.8e9, au: 100e9 },
    });
    const vendor = mockVendor({
      "POST /api/downloads/request": () =>
        jsonResponse(200, { url: "https://cdn/x.zip", sha256: "ab", version: "1.4.2" }),
    });
    const native = () => bridge.callsOf("download_and_install_plugin")[0];
    return { answer, bridge, vendor, native };
  }

  afterEach(() => {
    vi.useRealTimers();
  });

  it("shows each phase the install reports, the speed while downloading, and Pause and Cancel until bundles are placed", async () => {
    // The clock, the countdown's ticks and the frames progress is drawn in move when the test says.
    vi.useFakeTimers({
      toFake: ["Date", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame"],
    });
    const { answer, bridge, native } = installing();
    const onInstallEnded = vi.fn();
    renderCard({ product: drift() }, { onInstallEnded });
    fireEvent.click(card().getByRole("button", { name: "Install Drift Delay" }));
    await vi.waitFor(() => expect(native()).toBeDefined(), { interval: 0 });
    // Until the native side reports a phase there is nothing to stop.
    expect(buttonLabels()).toEqual(["Installing…"]);

    const steps: [InstallStatus, string, string[]][] = [
      [status("downloading"), "Downloading… (12%)", ["Pause", "Cancel", "Installing…"]],
      [status("retrying", { seconds: 8 }), "Connection lost — retrying in 8 s", ["Pause", "Cancel", "Installing…"]],
      [status("verifying"), "Verifying…", ["Pause", "Cancel", "Installing…"]],
      [status("unpacking", { bytesDone: 35, bytesTotal: 100 }), "Unpacking… 35 %", ["Pause", "Cancel", "Installing…"]],
      [status("installing", { bundle: "Drift Delay.vst3" }), "Installing Drift Delay.vst3…", ["Installing…"]],
    ];
    for (const [phase, line, buttons] of steps) {
      act(() => bridge.send(native().onStatus, phase));
      if (phase.phase === "downloading") {
        for (const [at, received] of [
          [0, 0],
          [1000, 12.4e6],
        ]) {
          vi.setSystemTime(at);
          bridge.send(native().onProgress, { percent: received / 1e6, received_bytes: received, total_bytes: 100e6 });
        }
      }
      act(() => vi.advanceTimersToNextFrame());
      expect(statusLine()).toBe(line);
      expect(buttonLabels()).toEqual(buttons);
      expect(speedLine()).toBe(phase.phase === "downloading" ? "12.4 MB/s · 8 s left" : null);
      // The bar follows the download, then the unpacking.
      const bar = phase.phase === "unpacking" ? ["unpacking", "35"] : ["download", "12"];
      expect(card().getByRole("progressbar", { name: `Drift Delay ${bar[0]} progress` })).toHaveAttribute(
        "aria-valuenow",
        bar[1],
      );
      if (phase.phase === "retrying") {
        act(() => vi.advanceTimersByTime(1000));
        expect(statusLine()).toBe("Connection lost — retrying in 7 s");
        expect(card().getByRole("status")).toHaveTextContent(/^Connection lost — retrying$/);
      }
    }

    answer.resolve({ mode: "installed", downloaded_path: "/tmp/x.zip", installed_paths: [`${home}/X.vst3`] });
    await vi.waitFor(() => expect(statusLine()).toBe("Installed → ~/X.vst3"), { interval: 0 });
    expect(onInstallEnded).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Cancel", "cancel_plugin_install", "installation cancelled", "Cancelled"],
    // A pause says nothing on the card itself: the line of the kept download takes its place.
    ["Pause", "pause_plugin_install", "installation paused", undefined],
  ])(
    "%s asks the native side to stop; the card returns to what it was, without an error",
    async (button, command, answerText, line) => {
      const { answer, bridge, native } = installing();
      const onInstallEnded = vi.fn();
      renderCard({ product: { ...drift(), slug: "drift-delay-beta" } }, { onInstallEnded });
      fireEvent.click(card().getByRole("button", { name: "Install Drift Delay" }));
      await vi.waitFor(() => expect(native()).toBeDefined());
      act(() => bridge.send(native().onStatus, status("downloading")));
      await nextFrame();

      fireEvent.click(card().getByRole("button", { name: `${button} Drift Delay` }));
      expect(bridge.callsOf(command)).toEqual([{ pluginSlug: "drift-delay" }]);
      answer.reject(answerText);

      await vi.waitFor(() => expect(buttonLabels()).toEqual(["Install"]));
      expect(statusLine()).toBe(line);
      expect(card().queryByText(answerText)).not.toBeInTheDocument();
      expect(card().getByText("Not Installed")).toBeInTheDocument();
      expect(onInstallEnded).toHaveBeenCalledTimes(1);
    },
  );

  it("reads a kept download with Resume and Discard; Resume installs afresh, and a failed Discard says why", async () => {
    const { answer, vendor, native } = installing();
    const paused: PausedInstall = {
      pluginSlug: "drift-delay",
      filename: "drift-delay-1.4.2-macos-arm64.zip",
      receivedBytes: 549e6,
      totalBytes: 1.2e9,
      pausedAt: "2026-03-04T05:06:07.089Z",
    };
    const onDiscardPaused = vi.fn(async () => {
      throw "failed to discard paused install: Device or resource busy (os error 16)";
    });
    renderCard({ product: drift(), installed: record("1.4.0") }, { paused, onDiscardPaused });

    expect(statusLine()).toBe("Paused — 45 % of 1.2 GB");
    expect(buttonLabels()).toEqual(["Show Folder", "Uninstall", "Discard", "Resume"]);
    fireEvent.click(card().getByRole("button", { name: "Discard Drift Delay" }));
    const lines = () =>
      card()
        .getAllByRole("status")
        .map((line) => line.parentElement?.textContent);
    await vi.waitFor(() =>
      expect(lines()).toEqual([
        "failed to discard paused install: Device or resource busy (os error 16)",
        "Paused — 45 % of 1.2 GB",
      ]),
    );
    expect(onDiscardPaused).toHaveBeenCalledTimes(1);

    // Resume asks the vendor for a fresh address; the native side goes on from what it kept.
    fireEvent.click(card().getByRole("button", { name: "Resume Drift Delay" }));
    await vi.waitFor(() => expect(native()).toMatchObject({ url: "https://cdn/x.zip", pluginSlug: "drift-delay" }));
    expect(vendor.requestsTo("POST /api/downloads/request")).toHaveLength(1);
    expect(card().queryByText(/^Paused/)).not.toBeInTheDocument();
    expect(buttonLabels()).toEqual(["Show Folder", "Uninstall", "Installing…"]);
    answer.resolve({ mode: "installed", downloaded_path: "/tmp/x.zip", installed_paths: [`${home}/X.vst3`] });
    // The list of kept downloads is the caller's to read again (onInstallEnded).
    await vi.waitFor(() => expect(lines()[0]).toBe("Installed → ~/X.vst3"));
  });

  it("shows the package size, and asks before an install the disks may be short for", async () => {
    const { vendor, native } = installing();
    renderCard({ product: drift({ version: "1.4.2", sizeBytes: 4.73e9 }) });
    const install = () => fireEvent.click(card().getByRole("button", { name: "Install Drift Delay" }));

    // Beside the version line, and read out as what it is.
    expect(card().getByText("v1.4.2 available").nextElementSibling).toHaveTextContent(/^·\s*download size 4\.7 GB$/);
    install();
    const warning = await card().findByRole("alert");
    expect(warning).toHaveTextContent("Needs 14.2 GB, 9.8 GB free on the plug-in disk");
    expect(buttonLabels()).toEqual(["Install anyway", "Cancel"]);
    expect(vendor.requests).toEqual([]);

    fireEvent.click(card().getByRole("button", { name: "Cancel Drift Delay" }));
    expect(card().queryByRole("alert")).not.toBeInTheDocument();
    expect(buttonLabels()).toEqual(["Install"]);

    install();
    fireEvent.click(await card().findByRole("button", { name: "Install Drift Delay anyway" }));
    await vi.waitFor(() => expect(native()).toBeDefined());
    expect(card().queryByRole("alert")).not.toBeInTheDocument();
  });
});

describe("PluginCard, repair and revert", () => {
  const missing = { files: "missing" as const };

  it("a repair shows the install's phases, keeps the card busy, and a failure other than no kept package shows as is", async () => {
    const answer = pending<InstallResult>();
    const bridge = mockBridge({ reinstall_kept_package: () => answer.promise, upsert_installed_plugin: null });
    renderCard({ product: drift(), installed: record("1.4.2") }, { truth: missing });
    expect(card().getByText("Files missing")).toBeInTheDocument();

    fireEvent.click(card().getByRole("button", { name: "Repair Drift Delay" }));
    expect(statusLine()).toBe("Repairing…");
    const [{ onStatus }] = bridge.callsOf("reinstall_kept_package");
    bridge.send(onStatus, installStatus("installing", { bundle: "Drift Delay.vst3" }));
    await vi.waitFor(() => expect(statusLine()).toBe("Installing Drift Delay.vst3…"));
    expect(
      card()
        .getAllByRole("button")
        .map((button) => [button.textContent, (button as HTMLButtonElement).disabled]),
    ).toEqual([
      ["Show Folder", true],
      ["Uninstall", true],
      ["Repairing…", true],
      ["Reinstall", true],
    ]);

    answer.reject("failed to unpack package: No space left on device (os error 28)");
    await vi.waitFor(() =>
      expect(statusLine()).toBe("failed to unpack package: No space left on device (os error 28)"),
    );
    expect(card().getByRole("button", { name: "Repair Drift Delay" })).toBeEnabled();
    expect(bridge.callsOf("upsert_installed_plugin")).toEqual([]);
  });

  it("without a kept package and without a release to install, says so", async () => {
    const bridge = mockBridge({
      reinstall_kept_package: () => {
        throw "no kept package of the installed version";
      },
    });
    renderCard({ product: drift(null), installed: record("1.4.0") }, { truth: missing });

    fireEvent.click(card().getByRole("button", { name: "Repair Drift Delay" }));

    await vi.waitFor(() => expect(statusLine()).toBe("no kept package of the installed version"));
    expect(bridge.callsOf("download_and_install_plugin")).toEqual([]);
  });

  it("a failed revert shows the native text and records nothing", async () => {
    const bridge = mockBridge({
      revert_plugin: () => {
        throw "no previous version of 'drift-delay' is kept";
      },
      upsert_installed_plugin: null,
    });
    const { onInstalled } = renderCard(
      { product: drift(), installed: record("1.4.2") },
      { truth: { previousVersion: "1.3.0" } },
    );

    fireEvent.click(card().getByRole("button", { name: "Revert Drift Delay to v1.3.0" }));

    await vi.waitFor(() => expect(statusLine()).toBe("no previous version of 'drift-delay' is kept"));
    expect(card().getByRole("status").parentElement).toHaveClass("text-red-700");
    expect(bridge.callsOf("upsert_installed_plugin")).toEqual([]);
    expect(onInstalled).not.toHaveBeenCalled();
  });

  it.each([
    ["the installed one", "1.4.2", []],
    ["another", "1.3.0", ["Revert to v1.3.0"]],
  ])("a kept previous version that is %s is offered: %j", (_, previousVersion, offered) => {
    mockBridge();
    renderCard({ product: drift(), installed: record("1.4.2") }, { truth: { previousVersion } });

    expect(buttonLabels()!.filter((label) => label?.startsWith("Revert"))).toEqual(offered);
  });
});

describe("PluginCard, the uninstall question", () => {
  const preview: UninstallPreview = {
    bundles: [
      { path: `${home}/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3`, bytes: 2_400_000 },
      { path: `${home}/Library/Audio/Plug-Ins/Components/Drift Delay.component`, bytes: 2_300_000 },
    ],
    package: {
      path: "/tmp/tarnvale-manager/downloads/drift-delay/drift-delay-1.4.2-macos-arm64.zip",
      bytes: 1_900_000,
    },
    receipt: null,
    previousVersion: { path: `${home}/Library/Application Support/prev/drift-delay`, bytes: 4_500_000 },
  };
  const rows = () =>
    within(uninstallDialog()!)
      .getAllByRole("listitem")
      .map((row) => row.textContent);

  function renderInstalled(answer: unknown = preview) {
    const bridge = mockBridge({ get_uninstall_preview: answer, uninstall_plugin: [] });
    const { onUninstalled } = renderCard(
      { product: drift(), installed: record("1.4.2") },
      { truth: { previousVersion: "1.3.0" } },
    );
    const uninstallButton = card().getByRole("button", { name: "Uninstall Drift Delay" });
    uninstallButton.focus();
    fireEvent.click(uninstallButton);
    return { bridge, onUninstalled, uninstallButton };
  }

  it("lists what goes with its size, holds focus, and uninstalls only when confirmed", async () => {
    const { bridge, onUninstalled } = renderInstalled();
    const dialog = screen.getByRole("alertdialog", { name: "Uninstall Drift Delay?" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus();

    await vi.waitFor(() => expect(rows()).toHaveLength(4));
    expect(rows()).toEqual([
      "Plug-in~/Library/Audio/Plug-Ins/VST3/Drift Delay.vst32.4 MB",
      "Plug-in~/Library/Audio/Plug-Ins/Components/Drift Delay.component2.3 MB",
      "Downloaded package/tmp/tarnvale-manager/downloads/drift-delay/drift-delay-1.4.2-macos-arm64.zip1.9 MB",
      "Previous version v1.3.0~/Library/Application Support/prev/drift-delay4.5 MB",
    ]);
    expect(dialog).toHaveTextContent("11.1 MB in all");
    expect(bridge.callsOf("get_uninstall_preview")).toEqual([{ pluginSlug: "drift-delay" }]);
    expect(bridge.callsOf("uninstall_plugin")).toEqual([]);
    // Tab goes round the dialog's two buttons only.
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(within(dialog).getByRole("button", { name: "Uninstall" })).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await expectNoAxeViolations();

    confirmUninstall();
    await vi.waitFor(() => expect(statusLine()).toBe("Uninstalled"));
    expect(uninstallDialog()).not.toBeInTheDocument();
    expect(bridge.callsOf("uninstall_plugin")).toEqual([{ pluginSlug: "drift-delay" }]);
    expect(onUninstalled).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Cancel", () => fireEvent.click(within(uninstallDialog()!).getByRole("button", { name: "Cancel" }))],
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" })],
  ])("%s closes it, removes nothing, and gives focus back to Uninstall", async (_, close) => {
    const { bridge, uninstallButton } = renderInstalled();
    await vi.waitFor(() => expect(rows()).toHaveLength(4));
    expect(uninstallButton.closest("[inert]")).not.toBeNull();

    close();

    expect(uninstallDialog()).not.toBeInTheDocument();
    expect(uninstallButton.closest("[inert]")).toBeNull();
    expect(uninstallButton).toHaveFocus();
    expect(bridge.callsOf("uninstall_plugin")).toEqual([]);
    expect(statusLine()).toBeUndefined();
  });

  it("says when nothing was found or the list cannot be read, and can still uninstall", async () => {
    const { bridge } = renderInstalled(() => {
      throw "failed to read the receipt: Permission denied (os error 13)";
    });
    await vi.waitFor(() =>
      expect(uninstallDialog()).toHaveTextContent(
        "Could not list its files: failed to read the receipt: Permission denied (os error 13)",
      ),
    );
    confirmUninstall();
    await vi.waitFor(() => expect(bridge.callsOf("uninstall_plugin")).toHaveLength(1));
    cleanup();

    renderInstalled({ bundles: [], package: null, receipt: null, previousVersion: null });
    await vi.waitFor(() =>
      expect(uninstallDialog()).toHaveTextContent("None of its files were found; only its record is removed."),
    );
  });
});

describe("PluginCard, a release the maker's keys refuse", () => {
  const refusedLine = () => card().queryByRole("alert")?.textContent;
  const downgradeDialog = () => screen.queryByRole("alertdialog");
  const answerWith = (version: string) => () =>
    jsonResponse(200, { url: "https://cdn/x.zip", sha256: "ab", version, statement: "c3Q=", signature: "c2ln" });

  it.each([
    [
      "a signature by another key",
      "release refused: the signature is not by the maker's key",
      "Not installed: Tarnvale Audio's signature does not vouch for this package. Nothing was changed.",
    ],
    [
      "an expired statement",
      "release refused: the statement expired at 2026-03-04T05:06:07Z",
      "Not installed: Tarnvale Audio's signature does not vouch for this package. Nothing was changed.",
    ],
    [
      "an older version",
      "release refused: older than the installed version 1.5.0 (this is 1.4.2)",
      "Not installed: v1.4.2 is older than the installed v1.5.0. Nothing was changed.",
    ],
    // Any other failure shows as before, with nothing beside it.
    ["a tampered package", "file integrity check failed (SHA-256 mismatch)", undefined],
  ])("after %s shows the native text and says what it means", async (_, failure, meaning) => {
    mockBridge({
      download_and_install_plugin: () => {
        throw failure;
      },
    });
    mockVendor({ "POST /api/downloads/request": answerWith("1.4.2") });
    renderCard({ product: drift(), installed: record("1.5.0") });

    fireEvent.click(card().getByRole("button", { name: "Reinstall Drift Delay" }));

    await vi.waitFor(() => expect(statusLine()).toBe(failure));
    expect(card().getByRole("status").parentElement).toHaveClass("text-red-700");
    expect(refusedLine()).toBe(meaning);
    expect(buttonLabels()).toEqual([
      "Show Folder",
      "Uninstall",
      ...(meaning?.includes("older") ? ["Install Older Version…"] : []),
      "Reinstall",
    ]);
  });

  it("offers the older version only behind a question naming both, and installs it again allowing the downgrade", async () => {
    const outcomes: unknown[] = [
      "release refused: older than the installed version 1.5.0 (this is 1.4.2)",
      { mode: "installed", downloaded_path: "/tmp/x.zip", installed_paths: [`${home}/P/Drift Delay.vst3`] },
    ];
    const bridge = mockBridge({
      download_and_install_plugin: () => {
        const outcome = outcomes.shift();
        if (typeof outcome === "string") throw outcome;
        return outcome;
      },
      upsert_installed_plugin: null,
    });
    mockVendor({ "POST /api/downloads/request": answerWith("1.4.2") });
    const { onInstalled } = renderCard({ product: drift(), installed: record("1.5.0") });
    fireEvent.click(card().getByRole("button", { name: "Reinstall Drift Delay" }));
    const offer = await card().findByRole("button", { name: "Install Older Version of Drift Delay" });

    // Cancel leaves everything as it was.
    fireEvent.click(offer);
    expect(downgradeDialog()).toHaveTextContent("Install the older version 1.4.2 over 1.5.0?");
    expect(within(downgradeDialog()!).getByRole("button", { name: "Cancel" })).toHaveFocus();
    fireEvent.click(within(downgradeDialog()!).getByRole("button", { name: "Cancel" }));
    expect(downgradeDialog()).not.toBeInTheDocument();
    expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1);
    expect(refusedLine()).toMatch(/older than the installed/);

    fireEvent.click(offer);
    await expectNoAxeViolations(document.body);
    fireEvent.click(within(downgradeDialog()!).getByRole("button", { name: "Install Older Version" }));

    await vi.waitFor(() => expect(statusLine()).toBe("Installed → ~/P/Drift Delay.vst3"));
    const [refused, allowed] = bridge.callsOf("download_and_install_plugin");
    expect(refused).not.toHaveProperty("allowDowngrade");
    expect(allowed).toMatchObject({ releaseStatement: "c3Q=", releaseSignature: "c2ln", allowDowngrade: true });
    expect(onInstalled).toHaveBeenCalledWith(expect.objectContaining({ version: "1.4.2" }));
    expect(refusedLine()).toBeUndefined();
    expect(buttonLabels()).not.toContain("Install Older Version…");
  });

  it("allows the downgrade only for the version agreed to: another one the service answers is refused again", async () => {
    const versions = ["1.4.2", "1.3.0"];
    const bridge = mockBridge({
      download_and_install_plugin: ({ version }: Record<string, unknown>) => {
        throw `release refused: older than the installed version 1.5.0 (this is ${version as string})`;
      },
    });
    mockVendor({ "POST /api/downloads/request": () => answerWith(versions.shift()!)() });
    renderCard({ product: drift(), installed: record("1.5.0") });
    fireEvent.click(card().getByRole("button", { name: "Reinstall Drift Delay" }));

    fireEvent.click(await card().findByRole("button", { name: "Install Older Version of Drift Delay" }));
    fireEvent.click(within(downgradeDialog()!).getByRole("button", { name: "Install Older Version" }));

    await vi.waitFor(() => expect(refusedLine()).toMatch(/v1\.3\.0 is older/));
    expect(bridge.callsOf("download_and_install_plugin").map((call) => call.allowDowngrade)).toEqual([
      undefined,
      undefined,
    ]);
  });
});
