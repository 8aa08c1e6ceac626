import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { InstalledPluginRecord, InstallResult } from "../lib/commandTable";
import type { SignInRecord } from "../lib/session";
import { mockBridge } from "../test/fakeBridge";
import { jsonResponse, mockVendor } from "../test/fakeVendor";
import { product, record, vst3 } from "../test/library";
import MainLayout from "./MainLayout";
import SessionProvider from "./SessionProvider";

const auth: SignInRecord = { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } };

const installed = (slug: string): InstallResult => ({
  mode: "installed",
  downloaded_path: `/tmp/${slug}.zip`,
  installed_paths: [`${vst3}/${slug}.vst3`],
});

// The main view over the fake vendor service and bridge; `install` answers the native install by package slug.
function renderLayout({
  plugins = [
    product("drift-delay", "Drift Delay"),
    product("halo-verb", "Halo Verb"),
    product("vox-leveler", "Vox Leveler"),
  ],
  manifest = [] as InstalledPluginRecord[],
  install = (slug: string): unknown => installed(slug),
  uninstall = (): unknown => [],
} = {}) {
  const bridge = mockBridge({
    get_installed_manifest: manifest,
    get_default_install_paths: { vst3: [vst3], au: [] },
    download_and_install_plugin: (args: Record<string, unknown>) => install(args.pluginSlug as string),
    upsert_installed_plugin: null,
    uninstall_plugin: uninstall,
  });
  const vendor = mockVendor({
    "GET /api/plugins/versions": () => jsonResponse(200, { plugins }),
    "POST /api/downloads/request": ({ body }) => {
      const { productId } = body as { productId: string };
      return jsonResponse(200, {
        url: `https://cdn.example.com/${productId}.zip`,
        sha256: "ab".repeat(32),
        version: "1.0.0",
      });
    },
  });
  const { unmount } = render(
    <SessionProvider auth={auth} onAuthChange={vi.fn()}>
      <MainLayout onSignOut={vi.fn()} />
    </SessionProvider>,
  );
  return { bridge, vendor, unmount };
}

const tab = (label: string) =>
  within(screen.getByRole("navigation")).getByRole("button", { name: new RegExp(`^${label}`) });
const card = (name: string) => within(screen.getByRole("listitem", { name }));
const installAllButton = () =>
  within(screen.getByRole("banner")).getByRole("button", { name: /^Install All|^Installing|^Done|^All/ });
const subtitle = () => screen.getByRole("banner").querySelector("p")?.textContent;

function pending<T>() {
  let settle!: { resolve: (value: T) => void; reject: (error: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("Install All", () => {
  it("installs what is pending one by one, shows it on the cards, names a failure and clears the result after 4 s", async () => {
    const answers = new Map(
      ["drift-delay", "halo-verb", "vox-leveler"].map((slug) => [slug, pending<InstallResult>()]),
    );
    const { bridge } = renderLayout({ install: (slug) => answers.get(slug)!.promise });
    await screen.findByText("Drift Delay");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // vi.waitFor moves fake clocks on by its interval; this one leaves the clock alone.
    const settled = (check: () => void) => vi.waitFor(check, { interval: 0 });
    const statusOf = (name: string) => card(name).queryByRole("status")?.parentElement?.textContent;
    const buttonsOf = (name: string) => card(name).getAllByRole("button") as HTMLButtonElement[];
    expect(installAllButton()).toHaveTextContent("Install All (3)");
    expect(installAllButton()).toHaveAttribute("title", "Install 3 plugins/updates");

    fireEvent.click(installAllButton());
    await settled(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    expect(installAllButton()).toHaveTextContent("Installing 0 of 3…");
    expect(installAllButton()).toBeDisabled();
    expect(subtitle()).toBe("Installing 0 of 3…");
    // The running card shows its status and progress; the waiting ones are queued, their buttons disabled.
    bridge.send(bridge.callsOf("download_and_install_plugin")[0].onProgress, {
      percent: 42,
      received_bytes: 42,
      total_bytes: 100,
    });
    await settled(() => expect(statusOf("Drift Delay")).toBe("Downloading… (42%)"));
    expect(card("Drift Delay").getByRole("progressbar")).toBeInTheDocument();
    expect(buttonsOf("Drift Delay").map((button) => [button.textContent, button.disabled])).toEqual([
      ["Installing…", true],
    ]);
    for (const name of ["Halo Verb", "Vox Leveler"]) {
      expect(statusOf(name)).toBe("Queued");
      expect(buttonsOf(name).every((button) => button.disabled)).toBe(true);
    }

    // Switching tabs and back keeps what the cards show: the run holds it.
    fireEvent.click(tab("Settings"));
    fireEvent.click(tab("My Plugins"));
    expect(statusOf("Halo Verb")).toBe("Queued");

    answers.get("drift-delay")!.resolve(installed("drift-delay"));
    await settled(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(2));
    expect(subtitle()).toBe("Installing 1 of 3…");
    answers.get("halo-verb")!.reject("file integrity check failed (SHA-256 mismatch)");
    await settled(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(3));
    answers.get("vox-leveler")!.resolve(installed("vox-leveler"));

    const summary = "Done — 2 installed, 1 failed: Halo Verb (file integrity check failed (SHA-256 mismatch))";
    await settled(() => expect(subtitle()).toBe(summary));
    // Each card shows its result as after a card install.
    expect(card("Drift Delay").getByText("Installed")).toBeInTheDocument();
    expect(statusOf("Drift Delay")).toBe("Installed → ~/Library/Audio/Plug-Ins/VST3/drift-delay.vst3");
    expect(card("Halo Verb").getByText("Not Installed")).toBeInTheDocument();
    expect(statusOf("Halo Verb")).toBe("file integrity check failed (SHA-256 mismatch)");
    expect(buttonsOf("Halo Verb").map((button) => [button.textContent, button.disabled])).toEqual([["Install", false]]);
    expect(installAllButton()).toHaveTextContent("Install All (1)");
    expect(installAllButton()).toHaveAttribute("title", "Install 1 plugin/update");

    act(() => vi.advanceTimersByTime(3999));
    expect(subtitle()).toBe(summary);
    act(() => vi.advanceTimersByTime(1));
    expect(subtitle()).toBe("3 plugins in your library");
  });

  it("stops at sign-out: no further entry starts", async () => {
    const answer = pending<InstallResult>();
    const { bridge, unmount } = renderLayout({ install: () => answer.promise });
    await screen.findByText("Drift Delay");

    fireEvent.click(installAllButton());
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    unmount();
    answer.resolve(installed("drift-delay"));
    await new Promise((resolve) => setTimeout(resolve, 50));

    expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1);
  });

  it("with two successes says so", async () => {
    renderLayout({ plugins: [product("drift-delay", "Drift Delay"), product("halo-verb", "Halo Verb")] });
    await screen.findByText("Drift Delay");

    fireEvent.click(installAllButton());

    await vi.waitFor(() => expect(subtitle()).toBe("All 2 installed ✓"));
  });

  it("is disabled with nothing pending, and only on My Plugins", async () => {
    renderLayout({ plugins: [product("drift-delay", "Drift Delay")], manifest: [record("drift-delay")] });
    await screen.findByText("Drift Delay");

    expect(installAllButton()).toHaveTextContent("Install All");
    expect(installAllButton()).toBeDisabled();
    expect(installAllButton()).toHaveAttribute("title", "No new plugins or updates to install");
    fireEvent.click(tab("Browse All"));
    expect(screen.queryByRole("button", { name: /^Install All/ })).not.toBeInTheDocument();
  });
});

describe("plug-in cards in the main view", () => {
  it("keep their state across My Plugins and Browse All, and lose it on Settings", async () => {
    const answer = pending<InstallResult>();
    const { bridge } = renderLayout({ install: () => answer.promise });
    await screen.findByText("Drift Delay");

    fireEvent.click(card("Drift Delay").getByRole("button", { name: "Install Drift Delay" }));
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    bridge.send(bridge.callsOf("download_and_install_plugin")[0].onProgress, {
      percent: 42,
      received_bytes: 42,
      total_bytes: 100,
    });
    await vi.waitFor(() =>
      expect(card("Drift Delay").getByRole("status").parentElement).toHaveTextContent("Downloading… (42%)"),
    );

    fireEvent.click(tab("Browse All"));
    expect(card("Drift Delay").getByRole("status").parentElement).toHaveTextContent("Downloading… (42%)");
    expect(card("Drift Delay").getByRole("button", { name: "Installing Drift Delay" })).toBeDisabled();

    fireEvent.click(tab("Settings"));
    fireEvent.click(tab("My Plugins"));
    expect(card("Drift Delay").queryByRole("status")).not.toBeInTheDocument();
    expect(card("Drift Delay").getByRole("button", { name: "Install Drift Delay" })).toBeEnabled();

    // The discarded card's install still reaches the library.
    answer.resolve(installed("drift-delay"));
    await vi.waitFor(() => expect(card("Drift Delay").getByText("Installed")).toBeInTheDocument());
    expect(card("Drift Delay").queryByRole("status")).not.toBeInTheDocument();
  });

  it("uninstalling an orphan removes its card; a catalogue entry stays, not installed", async () => {
    renderLayout({
      plugins: [product("drift-delay", "Drift Delay")],
      manifest: [record("drift-delay"), record("old-synth")],
    });
    await screen.findByText("Old Synth");

    fireEvent.click(card("Old Synth").getByRole("button", { name: "Uninstall Old Synth" }));
    await vi.waitFor(() => expect(screen.queryByRole("listitem", { name: "Old Synth" })).not.toBeInTheDocument());

    fireEvent.click(card("Drift Delay").getByRole("button", { name: "Uninstall Drift Delay" }));
    await vi.waitFor(() => expect(card("Drift Delay").getByRole("status")).toHaveTextContent("Uninstalled"));
    expect(card("Drift Delay").getByText("Not Installed")).toBeInTheDocument();
    expect(subtitle()).toBe("1 plugin in your library");
  });
});
