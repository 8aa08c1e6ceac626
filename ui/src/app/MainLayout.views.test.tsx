// The update banners and overlay, the Settings and the Support views as the
// main view hosts them: what the library load hands them and what survives
// tab switches and refreshes.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { InstallPaths, ManagerUpdateInfo } from "../lib/commandTable";
import type { SignInRecord } from "../lib/session";
import { mockBridge } from "../test/fakeBridge";
import { jsonResponse, mockVendor } from "../test/fakeVendor";
import { standardCopy } from "../test/installInfo";
import { record } from "../test/library";
import MainLayout from "./MainLayout";
import SessionProvider from "./SessionProvider";

const auth: SignInRecord = { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } };
const UPDATE_CHECK_INTERVAL_MS = 600_000;

const release = (version: string, canAutoInstall: boolean): ManagerUpdateInfo => ({
  version,
  downloadUrl: `https://downloads.example/TarnvaleAudioManager-${version}.dmg`,
  sha256: canAutoInstall ? "cd".repeat(32) : "",
  filename: `TarnvaleAudioManager-${version}.dmg`,
  releaseNotes: null,
  canAutoInstall,
});

const defaultFolders: InstallPaths = {
  vst3: ["/Users/ana/Library/Audio/Plug-Ins/VST3"],
  au: ["/Users/ana/Library/Audio/Plug-Ins/Components"],
};

function renderLayout(
  handlers: Record<string, unknown> = {},
  catalogue: () => Response | Promise<Response> = () => jsonResponse(200, { plugins: [] }),
) {
  const bridge = mockBridge({
    get_machine_id: "ef".repeat(32),
    get_current_platform: "macos-arm64",
    get_installed_manifest: [],
    get_default_install_paths: defaultFolders,
    get_manager_version: "0.3.0",
    get_app_install_info: standardCopy,
    check_manager_update: null,
    install_manager_update: () => new Promise(() => {}),
    ...handlers,
  });
  const vendor = mockVendor({
    "GET /api/plugins/versions": catalogue,
    "POST /api/support": () => jsonResponse(200, { ok: true }),
  });
  render(
    <SessionProvider auth={auth} onAuthChange={vi.fn()}>
      <MainLayout onSignOut={vi.fn()} />
    </SessionProvider>,
  );
  return { bridge, vendor };
}

const loaded = () => screen.findByText("No plugins in your library yet.");
const tab = (label: string) =>
  within(screen.getByRole("navigation")).getByRole("button", { name: new RegExp(`^${label}`) });
const refresh = async () => {
  fireEvent.click(screen.getByRole("button", { name: "↺ Refresh" }));
  await screen.findByRole("button", { name: "↺ Refresh" });
};
const bannerTitle = (version: string) => screen.queryByText(`Download Manager v${version} is available`);

afterEach(() => {
  vi.useRealTimers();
});

describe("manager updates in the main view", () => {
  it("installs a release found after the first load at once, under the overlay", async () => {
    const { bridge } = renderLayout({ check_manager_update: release("0.4.0", true) });

    expect(await screen.findByRole("dialog")).toHaveTextContent("0%");
    expect(bridge.callsOf("check_manager_update")).toEqual([{ apiBase: expect.any(String), platform: "macos-arm64" }]);
    expect(bridge.callsOf("install_manager_update")).toHaveLength(1);
  });

  it("never starts the automatic installation from a refresh", async () => {
    let answer: ManagerUpdateInfo | null = null;
    const { bridge } = renderLayout({ check_manager_update: () => answer });
    await loaded();
    await vi.waitFor(() => expect(bridge.callsOf("check_manager_update")).toHaveLength(1));

    answer = release("0.4.0", true);
    await refresh();

    expect(bridge.callsOf("check_manager_update")).toHaveLength(1);
    expect(bridge.callsOf("install_manager_update")).toEqual([]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("checks every ten minutes from creation, offering each new version and keeping an offered banner", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let answer: ManagerUpdateInfo | null = null;
    const { bridge } = renderLayout({ check_manager_update: () => answer });
    await loaded();
    const checks = () => bridge.callsOf("check_manager_update").length;
    expect(checks()).toBe(1);
    const tick = (ms = UPDATE_CHECK_INTERVAL_MS) => act(async () => vi.advanceTimersByTime(ms));

    answer = release("0.4.0", true);
    await tick(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(checks()).toBe(1);
    await tick(1);
    expect(checks()).toBe(2);
    expect(bannerTitle("0.4.0")).toBeInTheDocument();
    expect(bridge.callsOf("install_manager_update")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await tick();
    expect(bannerTitle("0.4.0")).not.toBeInTheDocument();

    answer = release("0.5.0", false);
    await tick();
    expect(bannerTitle("0.5.0")).toBeInTheDocument();

    answer = null;
    await tick();
    expect(bannerTitle("0.5.0")).toBeInTheDocument();
  });

  it("counts the ten minutes afresh when the load brings another platform string, and checks with it", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let answerCatalogue!: () => void;
    const { bridge } = renderLayout(
      { get_current_platform: "windows-x64" },
      () => new Promise((resolve) => (answerCatalogue = () => resolve(jsonResponse(200, { plugins: [] })))),
    );
    const periodicChecks = () => bridge.callsOf("check_manager_update").slice(1);

    await act(async () => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS / 2));
    answerCatalogue();
    await loaded();
    await act(async () => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS / 2));
    expect(periodicChecks()).toEqual([]);

    await act(async () => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS / 2));
    expect(periodicChecks()).toEqual([{ apiBase: expect.any(String), platform: "windows-x64" }]);
  });

  it("warns about a second copy from the load's facts, and a refresh does not bring back a dismissed warning", async () => {
    renderLayout({
      get_app_install_info: {
        ...standardCopy,
        bundlePath: "/Users/ana/Downloads/Tarnvale Audio Download Manager.app",
        inApplications: false,
        otherInstallPath: "/Applications/Tarnvale Audio Download Manager.app",
      },
    });

    expect(await screen.findByText("A second copy of the Download Manager was found")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await refresh();

    expect(screen.queryByText("A second copy of the Download Manager was found")).not.toBeInTheDocument();
  });
});

describe("the Settings tab", () => {
  it("shows the folders of the load, keeps an emptied field after saving, and the next load refills it", async () => {
    const custom: InstallPaths = { vst3: ["/Volumes/Studio/VST3"], au: defaultFolders.au };
    let folders = custom;
    const { bridge } = renderLayout({ get_default_install_paths: () => folders, set_custom_install_paths: null });
    await loaded();
    fireEvent.click(tab("Settings"));
    const vst3Field = () => screen.getByLabelText("VST3 Location");
    expect(vst3Field()).toHaveValue("/Volumes/Studio/VST3");

    fireEvent.change(vst3Field(), { target: { value: "" } });
    folders = defaultFolders;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Paths" })));

    expect(bridge.callsOf("set_custom_install_paths")).toEqual([{ vst3Path: null, auPath: custom.au[0] }]);
    expect(await screen.findByText("Saved ✓")).toBeInTheDocument();
    expect(vst3Field()).toHaveValue("");

    fireEvent.click(tab("My Plugins"));
    await refresh();
    fireEvent.click(tab("Settings"));
    expect(vst3Field()).toHaveValue(defaultFolders.vst3[0]);
  });

  it("shows a refused save in the page's error line", async () => {
    renderLayout({
      set_custom_install_paths: () => {
        throw "failed to write settings: Read-only file system (os error 30)";
      },
    });
    await loaded();
    fireEvent.click(tab("Settings"));

    fireEvent.click(screen.getByRole("button", { name: "Save Paths" }));

    expect(
      await screen.findByText("Failed to save paths: failed to write settings: Read-only file system (os error 30)"),
    ).toBeInTheDocument();
  });
});

describe("the Support tab", () => {
  it("attaches the load's facts and starts afresh each time the tab is entered", async () => {
    const { vendor } = renderLayout();
    await loaded();
    fireEvent.click(tab("Support"));
    expect(await screen.findByText("v0.3.0")).toBeInTheDocument();

    fireEvent.change(screen.getByLabelText("Subject"), { target: { value: "Scan crash" } });
    fireEvent.change(screen.getByLabelText("Message"), { target: { value: "Halo Verb crashes the scan." } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send Message" })));
    expect(vendor.requestsTo("POST /api/support")[0].body).toMatchObject({
      email: "ana@example.com",
      appVersion: "0.3.0",
      platform: "macos-arm64",
      machineId: "ef".repeat(32),
    });
    expect(screen.getByText("Thanks — your message was sent.")).toBeInTheDocument();

    fireEvent.click(tab("Settings"));
    fireEvent.click(tab("Support"));
    expect(screen.getByLabelText("Subject")).toHaveValue("");

    fireEvent.change(screen.getByLabelText("Subject"), { target: { value: "Unsent" } });
    fireEvent.click(tab("My Plugins"));
    fireEvent.click(tab("Support"));
    expect(screen.getByLabelText("Subject")).toHaveValue("");
  });

  it("sends the summary of the last Verify All, whose plug-ins go by their base slugs, with the log", async () => {
    const { bridge, vendor } = renderLayout({
      get_installed_manifest: [{ ...record("grain-cloud-beta"), beta_only: true }, record("halo-verb")],
      verify_installed_plugin: ({ pluginSlug }: { pluginSlug: string }) => ({
        status: pluginSlug === "halo-verb" ? "missing" : "ok",
        bundles: [],
      }),
      get_support_log: "10:00:00 [info] [ui] verify all: done\n",
    });
    await screen.findByRole("listitem", { name: "Halo Verb" });
    fireEvent.click(tab("Settings"));
    fireEvent.click(screen.getByRole("button", { name: "Verify All" }));
    const summary = "2 plug-ins checked: 1 intact, 1 with missing files";
    expect(await screen.findByText(summary)).toBeInTheDocument();
    // The library's own quick checks run beside Verify All's deep ones.
    const deepChecks = bridge.callsOf("verify_installed_plugin").filter(({ deep }) => deep);
    expect(deepChecks.map(({ pluginSlug }) => pluginSlug)).toEqual(["grain-cloud", "halo-verb"]);

    fireEvent.click(tab("Support"));
    await act(async () => {});
    fireEvent.change(screen.getByLabelText("Subject"), { target: { value: "Missing files" } });
    fireEvent.change(screen.getByLabelText("Message"), { target: { value: "Halo Verb lost its component." } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send Message" })));

    expect(vendor.requestsTo("POST /api/support")[0].body).toMatchObject({
      log: "10:00:00 [info] [ui] verify all: done\n",
      verifySummary: summary,
    });
  });
});
