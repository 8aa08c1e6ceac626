import { describe, expect, it, vi } from "vitest";
import type { InstalledPluginRecord } from "../../../lib/commandTable";
import { mockBridge } from "../../../test/fakeBridge";
import { jsonResponse } from "../../../test/fakeVendor";
import { fallbackMachineId, LibraryStore, LOAD_ERROR } from "./libraryStore";

const catalogue = {
  plugins: [
    {
      productId: "prod_drift",
      slug: "drift-delay",
      name: "Drift Delay",
      platforms: { macos_arm64: { version: "1.4.2" } },
    },
    { productId: "prod_halo", slug: "halo-verb", name: "Halo Verb", platforms: { macos_arm64: { version: "2.1.0" } } },
  ],
};

const installed: InstalledPluginRecord = {
  plugin_slug: "halo-verb",
  version: "2.0.0",
  installed_at: "2025-01-02T03:04:05.678Z",
  install_paths: ["/Users/ana/Library/Audio/Plug-Ins/VST3/Halo Verb.vst3"],
  package_path: "/tmp/halo-verb-2.0.0-macos-arm64.zip",
  beta_only: false,
};

const hostFacts = {
  get_machine_id: "ab".repeat(32),
  get_current_platform: "macos-arm64",
  get_installed_manifest: [installed],
  get_default_install_paths: {
    vst3: ["/Users/ana/Library/Audio/Plug-Ins/VST3"],
    au: ["/Users/ana/Library/Audio/Plug-Ins/Components"],
  },
};

const refuse = (command: string) => () => {
  throw `${command} failed`;
};

function storeWith(catalogueAnswer: () => Response | Promise<Response>) {
  const dependencies = {
    authorizedFetch: vi.fn(async (_path: string) => catalogueAnswer()),
    signOut: vi.fn(),
    onHostFacts: vi.fn(),
    showError: vi.fn(),
    onLoaded: vi.fn(),
    onStartupLoad: vi.fn(),
  };
  return { store: new LibraryStore(dependencies), ...dependencies };
}

const slugs = (store: LibraryStore) => store.getState().library.map(({ product }) => product.slug);

describe("LibraryStore.init", () => {
  it("merges the catalogue with the manifest and hands on the host facts", async () => {
    const bridge = mockBridge(hostFacts);
    const { store, authorizedFetch, onHostFacts, showError, onLoaded } = storeWith(() => jsonResponse(200, catalogue));

    expect(store.getState().loading).toBe(true);
    await store.init();

    expect(authorizedFetch).toHaveBeenCalledWith("/api/plugins/versions");
    const state = store.getState();
    expect(state.library.map(({ product, installed }) => [product.slug, installed?.version])).toEqual([
      ["drift-delay", undefined],
      ["halo-verb", "2.0.0"],
    ]);
    expect(state).toMatchObject({ loading: false, refreshing: false, platform: "macos-arm64" });
    expect(onHostFacts.mock.calls).toEqual([
      [{ machineId: "ab".repeat(32), installPaths: hostFacts.get_default_install_paths }],
    ]);
    expect(showError.mock.calls).toEqual([[""]]);
    expect(onLoaded).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("frontend_log").map(({ message }) => message)).toEqual([
      "init: start isRefresh=false",
      "init: loaded platform=macos-arm64 products=2 manifest=1",
    ]);
  });

  it("falls back for every native read that fails", async () => {
    mockBridge(Object.fromEntries(Object.keys(hostFacts).map((command) => [command, refuse(command)])));
    const { store, onHostFacts, showError } = storeWith(() => jsonResponse(200, catalogue));

    await store.init();

    const [[{ machineId, installPaths }]] = onHostFacts.mock.calls;
    expect(machineId).toBe(fallbackMachineId());
    expect(machineId).toHaveLength(64);
    expect(atob(machineId.slice(0, 60))).toMatch(new RegExp(`^${navigator.platform}:Mozilla`));
    expect(installPaths).toEqual({ vst3: [], au: [] });
    expect(store.getState().platform).toBe("macos-arm64");
    expect(showError.mock.calls).toEqual([[""]]);
    expect(slugs(store)).toEqual(["drift-delay", "halo-verb"]);
  });

  it("reads a catalogue without a plugin list as empty, so every record is an orphan", async () => {
    mockBridge(hostFacts);
    const { store } = storeWith(() => jsonResponse(200, {}));
    await store.init();
    expect(store.getState().library.map(({ product, orphan }) => [product.productId, orphan])).toEqual([
      ["installed:halo-verb", true],
    ]);
  });

  it.each([
    ["another status", () => jsonResponse(500, { error: "Internal error" })],
    ["a body that is not JSON", () => new Response("<html>Bad gateway</html>", { status: 200 })],
    ["a plugin list that is not a list", () => jsonResponse(200, { plugins: { count: 2 } })],
    [
      "no connection",
      () => {
        throw new TypeError("Load failed");
      },
    ],
  ])("shows the load error on %s, keeps what it held, and clears it on the next success", async (_, failure) => {
    mockBridge(hostFacts);
    let answer: () => Response = () => jsonResponse(200, catalogue);
    const { store, signOut, onHostFacts, showError, onLoaded } = storeWith(() => answer());
    await store.init();

    answer = failure;
    await store.init(true);

    expect(showError).toHaveBeenLastCalledWith(LOAD_ERROR);
    expect(store.getState()).toMatchObject({ refreshing: false, loading: false });
    expect(slugs(store)).toEqual(["drift-delay", "halo-verb"]);
    expect(signOut).not.toHaveBeenCalled();
    // Nothing of the failed refresh is handed on: neither its host facts nor a success.
    expect(onHostFacts).toHaveBeenCalledTimes(1);
    expect(onLoaded).toHaveBeenCalledTimes(1);

    answer = () => jsonResponse(200, { plugins: [] });
    await store.init(true);
    expect(showError).toHaveBeenLastCalledWith("");
    expect(store.getState()).toMatchObject({ library: [{ orphan: true }] });
  });

  it("on a failed first load shows what the manifest holds, as orphans, with the host facts", async () => {
    mockBridge({ ...hostFacts, get_installed_manifest: [installed, { ...installed, plugin_slug: "drift-delay" }] });
    const { store, onHostFacts, showError, onLoaded, onStartupLoad } = storeWith(() => jsonResponse(503, {}));

    await store.init();

    expect(store.getState()).toMatchObject({ loading: false, platform: "macos-arm64" });
    expect(showError.mock.calls).toEqual([[LOAD_ERROR]]);
    expect(onHostFacts).toHaveBeenCalledWith(
      expect.objectContaining({ installPaths: hostFacts.get_default_install_paths }),
    );
    expect(store.getState().library.map(({ product, orphan }) => [product.productId, orphan])).toEqual([
      ["installed:halo-verb", true],
      ["installed:drift-delay", true],
    ]);
    expect(onLoaded).not.toHaveBeenCalled();
    expect(onStartupLoad).not.toHaveBeenCalled();
  });

  it("signs out when the catalogue still answers 401, without an error line", async () => {
    mockBridge(hostFacts);
    const { store, signOut, onHostFacts, showError, onLoaded } = storeWith(() =>
      jsonResponse(401, { error: "Token expired" }),
    );

    await store.init();

    expect(signOut).toHaveBeenCalledTimes(1);
    expect(store.getState()).toMatchObject({ loading: false, library: [] });
    expect(showError).not.toHaveBeenCalled();
    expect(onHostFacts).not.toHaveBeenCalled();
    expect(onLoaded).not.toHaveBeenCalled();
  });

  it("marks a refresh while it runs and replaces the library with what it brings", async () => {
    mockBridge(hostFacts);
    let answer = jsonResponse(200, catalogue);
    let release!: () => void;
    const { store } = storeWith(() => new Promise<Response>((resolve) => (release = () => resolve(answer))));

    const first = store.init();
    release();
    await first;

    answer = jsonResponse(200, { plugins: catalogue.plugins.slice(1) });
    const refresh = store.init(true);
    expect(store.getState()).toMatchObject({ refreshing: true, loading: false });
    release();
    await refresh;

    expect(store.getState().refreshing).toBe(false);
    expect(slugs(store)).toEqual(["halo-verb"]);
  });

  it("starts the update decision after the first load only, never after a refresh", async () => {
    mockBridge({ ...hostFacts, get_current_platform: "windows-x64" });
    const { store, onStartupLoad } = storeWith(() => jsonResponse(200, catalogue));

    await store.init();
    await store.init(true);

    expect(onStartupLoad.mock.calls).toEqual([["windows-x64"]]);
  });

  it("does not start the update decision when the first load fails, nor after a later refresh", async () => {
    mockBridge(hostFacts);
    let answer = () => jsonResponse(503, {});
    const { store, onStartupLoad } = storeWith(() => answer());

    await store.init();
    answer = () => jsonResponse(200, catalogue);
    await store.init(true);

    expect(slugs(store)).toEqual(["drift-delay", "halo-verb"]);
    expect(onStartupLoad).not.toHaveBeenCalled();
  });
});

describe("LibraryStore entry updates", () => {
  it("applies an install and an uninstall to the library that is current", async () => {
    mockBridge({ ...hostFacts, get_installed_manifest: [] });
    const { store } = storeWith(() => jsonResponse(200, catalogue));
    await store.init();
    const listener = vi.fn();
    store.subscribe(listener);

    store.applyInstalled("drift-delay", { ...installed, plugin_slug: "drift-delay", version: "1.4.2" });
    expect(store.getState().library.map(({ installed }) => installed?.version)).toEqual(["1.4.2", undefined]);
    store.applyUninstalled("drift-delay");
    expect(store.getState().library.map(({ installed }) => installed?.version)).toEqual([undefined, undefined]);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it("made while a refresh runs are applied again to what the refresh brings", async () => {
    mockBridge(hostFacts);
    let answer: () => Response | Promise<Response> = () => jsonResponse(200, catalogue);
    const { store } = storeWith(() => answer());
    await store.init();
    let release: (() => void) | undefined;
    answer = () => new Promise((resolve) => (release = () => resolve(jsonResponse(200, catalogue))));

    const refresh = store.init(true);
    await vi.waitFor(() => expect(release).toBeDefined());
    // The refresh has read the manifest as it was before these two finished.
    store.applyInstalled("drift-delay", { ...installed, plugin_slug: "drift-delay", version: "1.4.2" });
    store.applyUninstalled("halo-verb");
    release!();
    await refresh;

    expect(store.getState().library.map(({ product, installed }) => [product.slug, installed?.version])).toEqual([
      ["drift-delay", "1.4.2"],
      ["halo-verb", undefined],
    ]);
  });
});
