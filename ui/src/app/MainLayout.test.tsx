import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { InstalledPluginRecord } from "../lib/commandTable";
import { type SignInRecord, TOKEN_REFRESH_INTERVAL_MS } from "../lib/session";
import { mockBridge } from "../test/fakeBridge";
import { jsonResponse, mockVendor } from "../test/fakeVendor";
import MainLayout from "./MainLayout";
import SessionProvider from "./SessionProvider";

// The Support view can be made to fail while drawing, standing in for any fault of a tab view.
const supportFault = vi.hoisted(() => ({ on: false }));
vi.mock("../features/support/components/SupportView", async (importOriginal) => {
  const { default: SupportView } = await importOriginal<typeof import("../features/support/components/SupportView")>();
  return {
    default: (props: Parameters<typeof SupportView>[0]) => {
      if (supportFault.on) throw new Error("the support form could not be drawn");
      return <SupportView {...props} />;
    },
  };
});

const auth: SignInRecord = { accessToken: "a1", refreshToken: "r1", user: { email: "ana.longname@example.com" } };

const product = (slug: string, name: string) => ({
  productId: `prod_${slug}`,
  slug,
  name,
  platforms: { macos_arm64: { version: "1.0.0" } },
});

const record = (slug: string): InstalledPluginRecord => ({
  plugin_slug: slug,
  version: "0.9.0",
  installed_at: "2025-01-02T03:04:05.678Z",
  install_paths: [],
  package_path: "",
  beta_only: false,
});

function renderLayout({
  plugins = [product("drift-delay", "Drift Delay"), product("halo-verb", "Halo Verb")],
  manifest = [] as InstalledPluginRecord[],
} = {}) {
  mockBridge({ get_installed_manifest: manifest });
  const vendor = mockVendor({
    "GET /api/plugins/versions": () => jsonResponse(200, { plugins }),
    "POST /api/auth/refresh": () => jsonResponse(200, { accessToken: "a2" }),
  });
  const onLogout = vi.fn();
  const onAuthChange = vi.fn();
  const view = render(
    <SessionProvider auth={auth} onAuthChange={onAuthChange}>
      <MainLayout onSignOut={onLogout} />
    </SessionProvider>,
  );
  return { vendor, onLogout, onAuthChange, view };
}

const tab = (label: string) =>
  within(screen.getByRole("navigation")).getByRole("button", { name: new RegExp(`^${label}`) });
const refreshButton = () => screen.getByRole("button", { name: /Refresh/ });

afterEach(() => {
  vi.useRealTimers();
});

describe("MainLayout frame", () => {
  it("shows the sidebar, counts My Plugins only and names the signed-in user", async () => {
    renderLayout({ manifest: [record("old-synth")] });

    await screen.findByText("Old Synth");
    expect(screen.getByText("Tarnvale Audio")).toBeInTheDocument();
    expect(screen.getByText("Download Manager")).toBeInTheDocument();
    expect(screen.getByText("ana.longname@example.com")).toBeInTheDocument();
    expect(["My Plugins", "Browse All", "Settings", "Support"].map((label) => tab(label).textContent)).toEqual([
      "My Plugins3",
      "Browse All",
      "Settings",
      "Support",
    ]);
    expect(tab("My Plugins")).toHaveAttribute("aria-current", "page");
  });

  it.each([
    ["no plugins", [], [], "0 plugins in your library", "0 plugins available"],
    ["one plugin", [product("drift-delay", "Drift Delay")], [], "1 plugin in your library", "1 plugins available"],
    [
      "a product and an orphan",
      [product("drift-delay", "Drift Delay")],
      [record("old-synth")],
      "2 plugins in your library",
      "1 plugins available",
    ],
  ])("with %s the subtitles read as they should", async (_, plugins, manifest, mine, available) => {
    renderLayout({ plugins, manifest });

    expect(await screen.findByText(mine)).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "My Plugins" })).toBeInTheDocument();
    fireEvent.click(tab("Browse All"));
    expect(screen.getByRole("heading", { name: "Browse All Plugins" })).toBeInTheDocument();
    expect(screen.getByText(available)).toBeInTheDocument();
    // Browse lists and counts the catalogue only.
    expect(screen.queryByText("Old Synth")).not.toBeInTheDocument();
  });

  it.each(["Settings", "Support"])("the %s tab has its title and neither subtitle nor refresh", async (label) => {
    renderLayout();
    await screen.findByText("Drift Delay");

    fireEvent.click(tab(label));

    expect(screen.getByRole("heading", { name: label })).toBeInTheDocument();
    expect(screen.queryByText(/in your library|available/)).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Refresh/ })).not.toBeInTheDocument();
  });

  it("shows the empty-library text only once loaded, and its link opens Browse All", async () => {
    let answer!: (response: Response) => void;
    mockBridge();
    mockVendor({ "GET /api/plugins/versions": () => new Promise((resolve) => (answer = resolve)) });
    render(
      <SessionProvider auth={auth} onAuthChange={vi.fn()}>
        <MainLayout onSignOut={vi.fn()} />
      </SessionProvider>,
    );

    expect(refreshButton()).toBeDisabled();
    expect(screen.getByRole("status")).toHaveTextContent("Loading your library…");
    expect(screen.queryByText("No plugins in your library yet.")).not.toBeInTheDocument();
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer(jsonResponse(200, { plugins: [] }));

    expect(await screen.findByText("No plugins in your library yet.")).toBeInTheDocument();
    expect(screen.queryByText("Loading your library…")).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Browse available plugins →" }));
    expect(screen.getByRole("heading", { name: "Browse All Plugins" })).toBeInTheDocument();
  });

  it("refreshes on demand, disabled while it runs", async () => {
    const { vendor } = renderLayout();
    await screen.findByText("Drift Delay");
    expect(refreshButton()).toHaveTextContent("↺ Refresh");
    expect(refreshButton()).toBeEnabled();

    fireEvent.click(refreshButton());

    expect(refreshButton()).toHaveTextContent("Refreshing…");
    expect(refreshButton()).toBeDisabled();
    await vi.waitFor(() => expect(refreshButton()).toHaveTextContent("↺ Refresh"));
    expect(vendor.requestsTo("GET /api/plugins/versions")).toHaveLength(2);
  });

  it("on a failed first load lists what is installed under the load error, and a successful refresh clears it", async () => {
    mockBridge({ get_installed_manifest: [record("halo-verb")] });
    let catalogue = () => jsonResponse(503, {});
    mockVendor({ "GET /api/plugins/versions": () => catalogue() });
    render(
      <SessionProvider auth={auth} onAuthChange={vi.fn()}>
        <MainLayout onSignOut={vi.fn()} />
      </SessionProvider>,
    );

    expect(await screen.findByText("Could not load plugins. Are you connected?")).toBeInTheDocument();
    const card = screen.getByRole("listitem", { name: "Halo Verb" });
    expect(within(card).getByRole("button", { name: /Uninstall/ })).toBeEnabled();

    catalogue = () => jsonResponse(200, { plugins: [product("halo-verb", "Halo Verb")] });
    fireEvent.click(refreshButton());

    await vi.waitFor(() =>
      expect(screen.queryByText("Could not load plugins. Are you connected?")).not.toBeInTheDocument(),
    );
    expect(screen.getByText("v0.9.0 → v1.0.0 available")).toBeInTheDocument();
  });

  it("clears a failed save's error line when a save succeeds", async () => {
    let saveError: string | null = "failed to write settings: Read-only file system (os error 30)";
    mockBridge({
      set_custom_install_paths: () => {
        if (saveError) throw saveError;
        return null;
      },
    });
    mockVendor({ "GET /api/plugins/versions": () => jsonResponse(200, { plugins: [] }) });
    render(
      <SessionProvider auth={auth} onAuthChange={vi.fn()}>
        <MainLayout onSignOut={vi.fn()} />
      </SessionProvider>,
    );
    await screen.findByText("No plugins in your library yet.");
    fireEvent.click(tab("Settings"));
    const failure = "Failed to save paths: failed to write settings: Read-only file system (os error 30)";

    fireEvent.click(screen.getByRole("button", { name: "Save Paths" }));
    expect(await screen.findByText(failure)).toBeInTheDocument();
    saveError = null;
    fireEvent.click(screen.getByRole("button", { name: "Save Paths" }));

    expect(await screen.findByText("Saved ✓")).toBeInTheDocument();
    expect(screen.queryByText(failure)).not.toBeInTheDocument();
  });

  it("clears the load's error line when a save succeeds, and the saved folders reach the cards", async () => {
    let folders = { vst3: ["/Volumes/Old/VST3"], au: [] as string[] };
    mockBridge({
      get_installed_manifest: [record("halo-verb")],
      get_default_install_paths: () => folders,
      set_custom_install_paths: null,
    });
    mockVendor({ "GET /api/plugins/versions": () => jsonResponse(503, {}) });
    render(
      <SessionProvider auth={auth} onAuthChange={vi.fn()}>
        <MainLayout onSignOut={vi.fn()} />
      </SessionProvider>,
    );
    expect(await screen.findByText("Could not load plugins. Are you connected?")).toBeInTheDocument();
    // The record names no folder of its own, so the card shows the VST3 folder in use.
    expect(screen.getByText("/Volumes/Old/VST3")).toBeInTheDocument();

    fireEvent.click(tab("Settings"));
    folders = { vst3: ["/Volumes/Studio/VST3"], au: [] };
    fireEvent.click(screen.getByRole("button", { name: "Save Paths" }));
    expect(await screen.findByText("Saved ✓")).toBeInTheDocument();
    expect(screen.queryByText("Could not load plugins. Are you connected?")).not.toBeInTheDocument();

    fireEvent.click(tab("My Plugins"));
    expect(screen.getByText("/Volumes/Studio/VST3")).toBeInTheDocument();
  });

  it("lists the other products when one in the catalogue is odd", async () => {
    renderLayout({ plugins: [null, { slug: "nameless" }, product("halo-verb", "Halo Verb")] as never });

    expect(await screen.findByRole("listitem", { name: "Halo Verb" })).toBeInTheDocument();
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    expect(screen.queryByText("Could not load plugins. Are you connected?")).not.toBeInTheDocument();
  });

  it("shows a view that fails to draw as an error, with the sidebar still usable", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { onLogout } = renderLayout();
    await screen.findByText("Drift Delay");
    supportFault.on = true;
    fireEvent.click(tab("Support"));

    // The view's error; a failed update check may add an alert of its own above it.
    const viewError = () =>
      screen.getAllByRole("alert").find((alert) => alert.textContent?.startsWith("Something went wrong"));
    const alert = viewError()!;
    expect(within(alert).getByText("Something went wrong while showing this view")).toBeInTheDocument();
    expect(within(alert).getByText("the support form could not be drawn")).toBeInTheDocument();
    supportFault.on = false;
    fireEvent.click(within(alert).getByRole("button", { name: "Reload" }));
    expect(screen.queryByText("Something went wrong while showing this view")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Send/ })).toBeInTheDocument();

    supportFault.on = true;
    fireEvent.click(tab("Settings"));
    fireEvent.click(tab("Support"));
    expect(viewError()).toBeInTheDocument();
    supportFault.on = false;
    fireEvent.click(tab("Settings"));
    expect(screen.getByRole("heading", { name: "Install Locations" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    expect(onLogout).toHaveBeenCalledTimes(1);
  });

  it("signs out at once from the sidebar", async () => {
    const { onLogout, vendor } = renderLayout();
    await screen.findByText("Drift Delay");

    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));

    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(vendor.requests.map(({ path }) => path)).toEqual(["/api/plugins/versions"]);
  });

  it("refreshes the tokens every 50 minutes while it lives", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { vendor, onAuthChange, view } = renderLayout();
    await screen.findByText("Drift Delay");
    const refreshes = () => vendor.requestsTo("POST /api/auth/refresh").length;

    act(() => vi.advanceTimersByTime(TOKEN_REFRESH_INTERVAL_MS - 1));
    expect(refreshes()).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(refreshes()).toBe(1);
    await vi.waitFor(() => expect(onAuthChange).toHaveBeenCalledWith({ ...auth, accessToken: "a2" }));

    view.unmount();
    act(() => vi.advanceTimersByTime(TOKEN_REFRESH_INTERVAL_MS * 2));
    expect(refreshes()).toBe(1);
  });
});
