import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { InstalledPluginRecord, InstallResult, VerifyReport } from "../lib/commandTable";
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
  commands = {} as Record<string, unknown>,
  // Fields the download request's answer carries besides its address, digest and version.
  signed = {} as Record<string, unknown>,
} = {}) {
  const bridge = mockBridge({
    get_installed_manifest: manifest,
    get_default_install_paths: { vst3: [vst3], au: [] },
    download_and_install_plugin: (args: Record<string, unknown>) => install(args.pluginSlug as string),
    upsert_installed_plugin: null,
    uninstall_plugin: uninstall,
    ...commands,
  });
  const vendor = mockVendor({
    "GET /api/plugins/versions": () => jsonResponse(200, { plugins }),
    "POST /api/downloads/request": ({ body }) => {
      const { productId } = body as { productId: string };
      return jsonResponse(200, {
        url: `https://cdn.example.com/${productId}.zip`,
        sha256: "ab".repeat(32),
        version: "1.0.0",
        ...signed,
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
const confirmUninstall = () =>
  fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Uninstall" }));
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

describe("Install All, stopped or short of space", () => {
  it("Cancel All cancels the running install, starts no waiting one, and the result counts them apart", async () => {
    const answers = new Map(["drift-delay", "halo-verb"].map((slug) => [slug, pending<InstallResult>()]));
    const { bridge } = renderLayout({
      install: (slug) => answers.get(slug)!.promise,
      commands: {
        cancel_plugin_install: ({ pluginSlug }: Record<string, unknown>) => {
          answers.get(pluginSlug as string)!.reject("installation cancelled");
          return null;
        },
      },
    });
    await screen.findByText("Drift Delay");
    const cancelAll = () => within(screen.getByRole("banner")).queryByRole("button", { name: /^Cancel/ });
    expect(cancelAll()).not.toBeInTheDocument();

    fireEvent.click(installAllButton());
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    answers.get("drift-delay")!.resolve(installed("drift-delay"));
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(2));
    fireEvent.click(cancelAll()!);

    await vi.waitFor(() => expect(subtitle()).toBe("Done — 1 installed, 2 cancelled"));
    expect(bridge.callsOf("cancel_plugin_install")).toEqual([{ pluginSlug: "halo-verb" }]);
    expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(2);
    expect(cancelAll()).not.toBeInTheDocument();
    for (const name of ["Halo Verb", "Vox Leveler"]) {
      expect(card(name).getByRole("status").parentElement).toHaveTextContent(/^Cancelled$/);
      expect(card(name).getByRole("button", { name: `Install ${name}` })).toBeEnabled();
    }
  });

  it("asks in the header when the disks may be short, and installs all only when told to", async () => {
    const sized = (slug: string, name: string) => {
      const offered = product(slug, name);
      return { ...offered, platforms: { macos_arm64: { ...offered.platforms.macos_arm64, sizeBytes: 2.5e9 } } };
    };
    const { bridge } = renderLayout({
      plugins: [sized("drift-delay", "Drift Delay"), sized("halo-verb", "Halo Verb")],
      commands: { get_free_space: { downloadCache: 9.8e9, vst3: 100e9, au: 100e9 } },
    });
    await screen.findByText("Drift Delay");
    const header = () => within(screen.getByRole("banner"));

    fireEvent.click(installAllButton());
    expect(await header().findByRole("alert")).toHaveTextContent("Needs 15.0 GB, 9.8 GB free on the download disk");
    fireEvent.click(header().getByRole("button", { name: "Cancel" }));
    expect(header().queryByRole("alert")).not.toBeInTheDocument();
    expect(installAllButton()).toHaveTextContent("Install All (2)");

    fireEvent.click(installAllButton());
    fireEvent.click(await header().findByRole("button", { name: "Install anyway" }));
    await vi.waitFor(() => expect(subtitle()).toBe("All 2 installed ✓"));
    expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(2);
  });
});

describe("paused downloads in the main view", () => {
  it("are read at each load and after an install ends; a paused card resumes or discards its download", async () => {
    const halo = (receivedBytes: number) => ({
      pluginSlug: "halo-verb",
      filename: "halo-verb-1.0.0-macos-arm64.zip",
      receivedBytes,
      totalBytes: 1.2e9,
      pausedAt: "2026-03-04T05:06:07.089Z",
    });
    let kept = [halo(549e6)];
    const answer = pending<InstallResult>();
    const { bridge } = renderLayout({
      install: (slug) => (slug === "drift-delay" ? answer.promise : installed(slug)),
      commands: {
        get_paused_installs: () => kept,
        pause_plugin_install: () => {
          kept = [...kept, { ...halo(300e6), pluginSlug: "drift-delay" }];
          answer.reject("installation paused");
          return null;
        },
        discard_paused_install: ({ pluginSlug }: Record<string, unknown>) => {
          kept = kept.filter((paused) => paused.pluginSlug !== pluginSlug);
          return null;
        },
      },
    });
    const pausedLine = (name: string) => card(name).queryByText(/^Paused/)?.textContent;

    await vi.waitFor(() => expect(pausedLine("Halo Verb")).toBe("Paused — 45 % of 1.2 GB"));
    expect(pausedLine("Drift Delay")).toBeUndefined();

    fireEvent.click(card("Drift Delay").getByRole("button", { name: "Install Drift Delay" }));
    await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
    act(() => bridge.send(bridge.callsOf("download_and_install_plugin")[0].onStatus, { phase: "downloading" }));
    fireEvent.click(await card("Drift Delay").findByRole("button", { name: "Pause Drift Delay" }));
    await vi.waitFor(() => expect(pausedLine("Drift Delay")).toBe("Paused — 25 % of 1.2 GB"));
    expect(card("Drift Delay").getByRole("button", { name: "Resume Drift Delay" })).toBeEnabled();

    fireEvent.click(card("Drift Delay").getByRole("button", { name: "Discard Drift Delay" }));
    await vi.waitFor(() => expect(pausedLine("Drift Delay")).toBeUndefined());
    expect(bridge.callsOf("discard_paused_install")).toEqual([{ pluginSlug: "drift-delay" }]);
    expect(card("Drift Delay").getByRole("button", { name: "Install Drift Delay" })).toBeEnabled();

    // A refresh reads the list again: a download kept by another window shows too.
    kept = [...kept, { ...halo(1.2e9), pluginSlug: "vox-leveler" }];
    fireEvent.click(screen.getByRole("button", { name: "↺ Refresh" }));
    await vi.waitFor(() => expect(pausedLine("Vox Leveler")).toBe("Paused — 100 % of 1.2 GB"));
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
    confirmUninstall();
    await vi.waitFor(() => expect(screen.queryByRole("listitem", { name: "Old Synth" })).not.toBeInTheDocument());

    fireEvent.click(card("Drift Delay").getByRole("button", { name: "Uninstall Drift Delay" }));
    confirmUninstall();
    await vi.waitFor(() => expect(card("Drift Delay").getByRole("status")).toHaveTextContent("Uninstalled"));
    expect(card("Drift Delay").getByText("Not Installed")).toBeInTheDocument();
    expect(subtitle()).toBe("1 plugin in your library");
  });
});

describe("what is installed, checked in the background", () => {
  const report = (status: VerifyReport["status"]): VerifyReport => ({ status, bundles: [] });
  const badgeOf = (name: string) => card(name).getByText(/^(Installed|Files missing|Files changed|Update Available)$/);
  const statusOf = (name: string) => card(name).queryByRole("status")?.parentElement?.textContent;

  it("reads each installed plug-in's files after the load, without holding up or reordering the cards", async () => {
    // By slug: what the quick check answers, the badge then, and whether Repair is offered.
    const cases: [string, () => unknown, string, boolean][] = [
      ["ok-one", () => report("ok"), "Installed", false],
      ["no-receipt", () => report("unknown"), "Installed", false],
      ["gone-one", () => report("missing"), "Files missing", true],
      ["edited-one", () => report("modified"), "Files changed", true],
      [
        "unreadable",
        () => Promise.reject("failed to read receipt: Permission denied (os error 13)"),
        "Installed",
        false,
      ],
      ["slow-one", () => new Promise(() => {}), "Installed", false],
    ];
    const checks = Object.fromEntries(cases.map(([slug, answer]) => [slug, answer]));
    const { bridge } = renderLayout({
      plugins: [...cases.map(([slug]) => product(slug, slug)), product("old-one", "old-one", "2.0.0")],
      manifest: [...cases.map(([slug]) => record(slug)), record("old-one")],
      commands: {
        verify_installed_plugin: ({ pluginSlug }: Record<string, unknown>) =>
          pluginSlug === "old-one" ? report("missing") : checks[pluginSlug as string](),
        get_previous_versions: [],
      },
    });

    // Drawn before any check answers.
    await screen.findByText("slow-one");
    await vi.waitFor(() => expect(badgeOf("edited-one")).toHaveTextContent("Files changed"));
    expect(screen.getAllByRole("heading", { level: 2 }).map((heading) => heading.textContent)).toEqual([
      ...cases.map(([slug]) => slug),
      "old-one",
    ]);
    for (const [slug, , badge, repair] of cases) {
      expect([slug, badgeOf(slug).textContent]).toEqual([slug, badge]);
      expect([slug, !!card(slug).queryByRole("button", { name: `Repair ${slug}` })]).toEqual([slug, repair]);
    }
    // An update says so first; Repair is offered beside it.
    expect(badgeOf("old-one")).toHaveTextContent("Update Available");
    expect(card("old-one").getByRole("button", { name: "Repair old-one" })).toBeInTheDocument();
    expect(bridge.callsOf("verify_installed_plugin")).toContainEqual({ pluginSlug: "gone-one", deep: false });
  });

  it.each([
    [
      "from the kept package, keeping the version",
      () => ({ ...installed("drift-delay"), downloaded_path: "/cache/drift-delay-0.9.0.zip" }),
      { version: "0.9.0", package_path: "/cache/drift-delay-0.9.0.zip" },
      0,
    ],
    [
      "without one, by installing the current release",
      () => Promise.reject("no kept package of the installed version"),
      { version: "1.0.0", package_path: "/tmp/drift-delay.zip" },
      1,
    ],
  ])("Repair puts the files back %s, records it and checks again", async (_, kept, written, downloads) => {
    let files: VerifyReport["status"] = "missing";
    const { bridge } = renderLayout({
      plugins: [product("drift-delay", "Drift Delay", "0.9.0")],
      manifest: [record("drift-delay", "0.9.0")],
      commands: {
        verify_installed_plugin: () => report(files),
        get_previous_versions: [],
        reinstall_kept_package: () => {
          files = "ok";
          return kept();
        },
      },
    });
    await vi.waitFor(() => expect(badgeOf("Drift Delay")).toHaveTextContent("Files missing"));

    fireEvent.click(card("Drift Delay").getByRole("button", { name: "Repair Drift Delay" }));

    await vi.waitFor(() => expect(badgeOf("Drift Delay")).toHaveTextContent("Installed"));
    expect(statusOf("Drift Delay")).toBe("Installed → ~/Library/Audio/Plug-Ins/VST3/drift-delay.vst3");
    expect(card("Drift Delay").queryByRole("button", { name: /^Repair/ })).not.toBeInTheDocument();
    expect(bridge.callsOf("reinstall_kept_package")).toEqual([
      { pluginSlug: "drift-delay", onStatus: expect.anything() },
    ]);
    expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(downloads);
    const [{ entry }] = bridge.callsOf("upsert_installed_plugin") as { entry: InstalledPluginRecord }[];
    expect(entry).toEqual({
      ...record("drift-delay"),
      ...written,
      installed_at: expect.not.stringMatching(record("drift-delay").installed_at),
      install_paths: [`${vst3}/drift-delay.vst3`],
    });
    expect(bridge.callsOf("verify_installed_plugin")).toHaveLength(2);
  });

  it("Revert puts the kept previous version back and records it under that version's number", async () => {
    let previous = [{ pluginSlug: "grain-cloud", version: "0.8.0" }];
    const beta = { ...record("grain-cloud-beta", "0.9.0"), beta_only: true };
    const { bridge } = renderLayout({
      plugins: [product("grain-cloud-beta", "Grain Cloud", "0.9.0")],
      manifest: [beta],
      commands: {
        verify_installed_plugin: report("ok"),
        get_previous_versions: () => previous,
        revert_plugin: () => {
          previous = [];
          return {
            mode: "installed",
            downloaded_path: "/cache/grain-cloud-0.8.0.zip",
            installed_paths: ["/p/GC.vst3"],
          };
        },
      },
    });
    await screen.findByText("Grain Cloud");
    const revert = await card("Grain Cloud").findByRole("button", { name: "Revert Grain Cloud to v0.8.0" });
    expect(revert).toHaveTextContent("Revert to v0.8.0");

    fireEvent.click(revert);

    await vi.waitFor(() => expect(statusOf("Grain Cloud")).toBe("Reverted to v0.8.0"));
    expect(bridge.callsOf("revert_plugin")).toEqual([{ pluginSlug: "grain-cloud" }]);
    const [{ entry }] = bridge.callsOf("upsert_installed_plugin") as { entry: InstalledPluginRecord }[];
    expect(entry).toEqual({
      plugin_slug: "grain-cloud-beta",
      version: "0.8.0",
      installed_at: expect.not.stringMatching(beta.installed_at),
      install_paths: ["/p/GC.vst3"],
      package_path: "/cache/grain-cloud-0.8.0.zip",
      beta_only: true,
    });
    expect(card("Grain Cloud").getByText("v0.8.0 → v0.9.0 available")).toBeInTheDocument();
    // The kept version is used up: read again, none is offered.
    await vi.waitFor(() => expect(bridge.callsOf("get_previous_versions")).toHaveLength(2));
    expect(card("Grain Cloud").queryByRole("button", { name: /^Revert/ })).not.toBeInTheDocument();
    expect(bridge.callsOf("verify_installed_plugin")).toHaveLength(2);
  });
});

describe("a release's signed statement", () => {
  const report = (status: VerifyReport["status"]): VerifyReport => ({ status, bundles: [] });
  const button = (name: string) => () => card("Drift Delay").findByRole("button", { name });
  // Each way the page installs: the manifest it starts from, the commands it needs, and the button that installs.
  const paths: [string, InstalledPluginRecord[], Record<string, unknown>, () => Promise<HTMLElement>][] = [
    ["an install", [], {}, button("Install Drift Delay")],
    ["an update", [record("drift-delay", "0.9.0")], {}, button("Update Drift Delay")],
    ["Install All", [], {}, async () => installAllButton()],
    [
      "a repair without a kept package",
      [record("drift-delay")],
      {
        verify_installed_plugin: report("missing"),
        get_previous_versions: [],
        reinstall_kept_package: () => Promise.reject("no kept package of the installed version"),
      },
      button("Repair Drift Delay"),
    ],
  ];
  const statement = "eyJraW5kIjoicGx1Z2luIn0=";
  const signature = "c2lnbmF0dXJl";

  describe.each(paths)("%s", (_, manifest, commands, press) => {
    it.each([
      [
        "passes the statement on",
        { statement, signature },
        { releaseStatement: statement, releaseSignature: signature },
      ],
      // An answer of a service that does not sign installs exactly as before.
      ["passes nothing more without one", {}, {}],
    ])("%s", async (__, answer, passed) => {
      const { bridge } = renderLayout({
        plugins: [product("drift-delay", "Drift Delay")],
        manifest,
        commands,
        signed: answer,
      });
      await screen.findByText("Drift Delay");

      fireEvent.click(await press());

      await vi.waitFor(() => expect(bridge.callsOf("download_and_install_plugin")).toHaveLength(1));
      const [{ url, expectedSha256, filename, pluginSlug, version, onProgress, onStatus, ...rest }] =
        bridge.callsOf("download_and_install_plugin");
      expect([url, expectedSha256, filename, pluginSlug, version, onProgress, onStatus]).toEqual([
        "https://cdn.example.com/prod_drift-delay.zip",
        "ab".repeat(32),
        "drift-delay-1.0.0-macos-arm64.zip",
        "drift-delay",
        "1.0.0",
        expect.anything(),
        expect.anything(),
      ]);
      expect(rest).toEqual(passed);
    });
  });
});
