// Every view, in the states that add text, roles or controls, checked with axe.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { expectNoAxeViolations } from "../test/axe";
import { deferred } from "../test/deferred";
import { mockBridge } from "../test/fakeBridge";
import { jsonResponse, mockVendor } from "../test/fakeVendor";
import { product, record, vst3 } from "../test/library";
import App from "./App";

const release = {
  version: "0.4.0",
  downloadUrl: "https://downloads.example/m.dmg",
  sha256: "ab".repeat(32),
  filename: "m.dmg",
  releaseNotes: null,
  canAutoInstall: true,
};

/**
 * The app over a service where Drift Delay is up to date, Halo Verb has an
 * update, Vox Leveler installs until the test answers, Echo Bloom's download is
 * refused; a manager release installs at start until the test answers, and the
 * app runs from its disk image.
 */
function renderApp() {
  const answers: Record<string, { resolve: (value: unknown) => void; reject: (error: unknown) => void }> = {};
  const waitForAnswer = (name: string) => new Promise((resolve, reject) => (answers[name] = { resolve, reject }));
  const bridge = mockBridge({
    get_current_platform: "macos-arm64",
    get_machine_id: "5f0c2a1e-machine",
    get_manager_version: "0.3.0",
    get_installed_manifest: [record("drift-delay", "1.0.0"), record("halo-verb", "0.9.0")],
    get_default_install_paths: { vst3: [vst3], au: [] },
    get_app_install_info: {
      currentExe: "/Volumes/M/x",
      bundlePath: "/Volumes/M/x.app",
      inApplications: false,
      runningFromDmg: true,
      otherInstallPath: null,
    },
    check_manager_update: release,
    install_manager_update: () => waitForAnswer("manager"),
    download_and_install_plugin: () => waitForAnswer("plugin"),
    upsert_installed_plugin: null,
    get_keep_previous_version: true,
    get_disk_use: { downloadedPackages: 2e6, unpackedCopies: 1e6, pausedDownloads: 0, previousVersions: 4e6 },
    verify_installed_plugin: ({ pluginSlug }: { pluginSlug: string }) => {
      if (pluginSlug === "halo-verb") return new Promise(() => {});
      return { status: "modified", bundles: [{ path: "", missing: [], changed: ["Contents/Info.plist"], added: [] }] };
    },
    get_support_log: "2025-06-01 10:00:00.000 [info] [ui] library loaded\n",
    set_custom_install_paths: () => {
      if (bridge.callsOf("set_custom_install_paths").length > 1) throw "failed to write settings: disk full";
      return null;
    },
  });
  mockVendor({
    "POST /api/auth/login": ({ body }) =>
      (body as { password: string }).password === "right"
        ? jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } })
        : jsonResponse(401, { error: "Invalid email or password" }),
    "GET /api/plugins/versions": () =>
      jsonResponse(200, {
        plugins: [
          product("drift-delay", "Drift Delay"),
          product("halo-verb", "Halo Verb"),
          product("vox-leveler", "Vox Leveler"),
          product("echo-bloom", "Echo Bloom"),
        ],
      }),
    "POST /api/downloads/request": ({ body }) =>
      (body as { productId: string }).productId === "prod_echo-bloom"
        ? jsonResponse(404, { error: "No release for this platform" })
        : jsonResponse(200, { url: "https://cdn.example.com/x.zip", sha256: "ab".repeat(32), version: "1.0.0" }),
    "POST /api/support": () => jsonResponse(200, { ok: true }),
  });
  render(<App />);
  return { bridge, answers };
}

function signIn(password: string) {
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ana@example.com" } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
}

const tab = (label: string) =>
  fireEvent.click(within(screen.getByRole("navigation")).getByRole("button", { name: new RegExp(`^${label}`) }));

describe("accessibility of every view", () => {
  it("has no violations from sign-in through the library, settings and support", async () => {
    const { bridge, answers } = renderApp();

    signIn("wrong");
    expect(await screen.findByRole("alert")).toHaveTextContent("Invalid email or password");
    await expectNoAxeViolations();

    signIn("right");
    // The release found at start installs under the overlay.
    expect(await screen.findByRole("dialog", { name: "Updating Download Manager" })).toBeInTheDocument();
    await expectNoAxeViolations();
    await act(async () => answers.manager.reject("update download returned status 404 Not Found"));
    expect(screen.getByRole("alert")).toHaveTextContent("update download returned status 404 Not Found");
    expect(screen.getByText("You are running the Download Manager from a disk image")).toBeInTheDocument();

    // Every card state: installing with progress, installed, update available, not installed, failed.
    tab("Browse All");
    fireEvent.click(screen.getByRole("button", { name: "Install Vox Leveler" }));
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    act(() =>
      bridge.send(bridge.callsOf("download_and_install_plugin")[0].onProgress, {
        percent: 42,
        received_bytes: 42,
        total_bytes: 100,
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Install Echo Bloom" }));
    expect(await screen.findByText("No release for this platform")).toBeInTheDocument();
    expect(screen.getByRole("progressbar", { name: "Vox Leveler download progress" })).toHaveAttribute(
      "aria-valuenow",
      "42",
    );
    await expectNoAxeViolations();
    tab("My Plugins");
    await expectNoAxeViolations();

    tab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "Save Paths" }));
    expect(await screen.findByText("Saved ✓")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Save Paths" }));
    expect(await screen.findByText(/disk full/)).toBeInTheDocument();
    await screen.findByText("Previous versions 4.0 MB");
    // Verify All under way: its bar and status line.
    fireEvent.click(screen.getByRole("button", { name: "Verify All" }));
    expect(await screen.findByRole("progressbar", { name: "Verify All progress" })).toBeInTheDocument();
    await expectNoAxeViolations();

    tab("Support");
    fireEvent.click(await screen.findByText("Show what is attached"));
    expect(await screen.findByRole("textbox", { name: "The manager's log" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Send Message" }));
    expect(await screen.findByText("Please add a subject and a message.")).toBeInTheDocument();
    await expectNoAxeViolations();
    fireEvent.change(screen.getByLabelText("Subject"), { target: { value: "Crash" } });
    fireEvent.change(screen.getByLabelText("Message"), { target: { value: "It crashed." } });
    fireEvent.click(screen.getByRole("button", { name: "Send Message" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Thanks — your message was sent.");
    expect(screen.getByRole("button", { name: "Send another message" })).toHaveFocus();
    await expectNoAxeViolations();
  });

  it("has no violations while loading, with a failed update check, and with cards queued by Install All", async () => {
    const catalogue = deferred<Response>();
    const bridge = mockBridge({
      get_current_platform: "macos-arm64",
      get_installed_manifest: [],
      get_default_install_paths: { vst3: [vst3], au: [] },
      check_manager_update: () => {
        throw "version check request failed: Could not resolve host";
      },
      download_and_install_plugin: () => new Promise(() => {}),
    });
    mockVendor({
      "POST /api/auth/login": () =>
        jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } }),
      "GET /api/plugins/versions": () => catalogue.promise,
      "POST /api/downloads/request": () =>
        jsonResponse(200, { url: "https://cdn.example.com/x.zip", sha256: "ab".repeat(32), version: "1.0.0" }),
    });
    render(<App />);
    signIn("right");

    expect(await screen.findByText("Loading your library…")).toBeInTheDocument();
    await expectNoAxeViolations();

    catalogue.resolve(
      jsonResponse(200, { plugins: [product("drift-delay", "Drift Delay"), product("halo-verb", "Halo Verb")] }),
    );
    expect(await screen.findByText(/^Could not check for manager updates/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Install All (2)" }));
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    expect(within(screen.getByRole("listitem", { name: "Halo Verb" })).getByText("Queued")).toBeInTheDocument();
    await expectNoAxeViolations();
  });

  it("has no violations with an install to stop, a paused download, and the questions about disk space", async () => {
    const bridge = mockBridge({
      get_current_platform: "macos-arm64",
      get_installed_manifest: [],
      get_default_install_paths: { vst3: [vst3], au: [] },
      check_manager_update: null,
      download_and_install_plugin: () => new Promise(() => {}),
      get_free_space: { downloadCache: 100e9, vst3: 2.5e9, au: 100e9 },
      get_paused_installs: [
        {
          pluginSlug: "halo-verb",
          filename: "halo-verb-1.0.0-macos-arm64.zip",
          receivedBytes: 549e6,
          totalBytes: 1.2e9,
          pausedAt: "2026-03-04T05:06:07.089Z",
        },
      ],
    });
    const sized = (slug: string, name: string) => {
      const offered = product(slug, name);
      return { ...offered, platforms: { macos_arm64: { ...offered.platforms.macos_arm64, sizeBytes: 1e9 } } };
    };
    mockVendor({
      "POST /api/auth/login": () =>
        jsonResponse(200, { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } }),
      "GET /api/plugins/versions": () =>
        jsonResponse(200, {
          plugins: [sized("drift-delay", "Drift Delay"), sized("halo-verb", "Halo Verb"), sized("vox-leveler", "Vox")],
        }),
      "POST /api/downloads/request": () =>
        jsonResponse(200, { url: "https://cdn.example.com/x.zip", sha256: "ab".repeat(32), version: "1.0.0" }),
    });
    render(<App />);
    signIn("right");
    await screen.findByText("Paused — 45 % of 1.2 GB");

    fireEvent.click(screen.getByRole("button", { name: "Install Drift Delay" }));
    fireEvent.click(await screen.findByRole("button", { name: "Install Drift Delay anyway" }));
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    act(() => bridge.send(bridge.callsOf("download_and_install_plugin")[0].onStatus, { phase: "downloading" }));
    expect(await screen.findByRole("button", { name: "Pause Drift Delay" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Install Vox" }));
    expect(await screen.findByRole("button", { name: "Install Vox anyway" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /^Install All/ }));
    expect(await screen.findByRole("button", { name: "Install anyway" })).toBeInTheDocument();
    await expectNoAxeViolations();

    fireEvent.click(screen.getByRole("button", { name: "Install anyway" }));
    expect(await screen.findByRole("button", { name: "Cancel All" })).toBeInTheDocument();
    await expectNoAxeViolations();
  });
});
