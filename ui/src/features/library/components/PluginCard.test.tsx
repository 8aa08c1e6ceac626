import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { InstalledPluginRecord, InstallPaths, InstallResult } from "../../../lib/commandTable";
import type { SignInRecord } from "../../../lib/session";
import { mockBridge } from "../../../test/fakeBridge";
import { jsonResponse, mockVendor } from "../../../test/fakeVendor";
import { signedInAs } from "../../../test/signedIn";
import type { CatalogueProduct, LibraryEntry } from "../model/library";
import PluginCard from "./PluginCard";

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

function renderCard(entry: LibraryEntry, { platform = "macos-arm64" } = {}) {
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
    answers[1].resolve([`${home}/Library/Audio/Plug-Ins/VST3/Drift Delay.vst3`]);
    await vi.waitFor(() => expect(statusLine()).toBe("Uninstalled"));
    expect(onUninstalled).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("uninstall_plugin")).toEqual([{ pluginSlug: "drift-delay" }, { pluginSlug: "drift-delay" }]);
  });
});
