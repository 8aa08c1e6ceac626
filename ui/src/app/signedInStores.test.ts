import { describe, expect, it, vi } from "vitest";
import { fallbackMachineId, LOAD_ERROR } from "../features/library/model/libraryStore";
import { TokenSession } from "../lib/session";
import { mockBridge } from "../test/fakeBridge";
import { jsonResponse, mockVendor } from "../test/fakeVendor";
import { standardCopy } from "../test/installInfo";
import { createSignedInStores } from "./signedInStores";

const folders = {
  vst3: ["/Users/ana/Library/Audio/Plug-Ins/VST3", "/Volumes/Studio/VST3"],
  au: ["/Users/ana/Library/Audio/Plug-Ins/Components"],
};

const hostFacts = {
  get_machine_id: "ab".repeat(32),
  get_current_platform: "macos-arm64",
  get_installed_manifest: [],
  get_default_install_paths: folders,
  get_manager_version: "0.3.0",
  get_app_install_info: standardCopy,
  check_manager_update: null,
};

/** The stores of a sign-in over the fake vendor service, whose catalogue answers `catalogue`. */
function signedIn(catalogue: () => Response = () => jsonResponse(200, { plugins: [] })) {
  mockVendor({ "GET /api/plugins/versions": () => catalogue() });
  const showError = vi.fn();
  const session = new TokenSession(
    { accessToken: "a1", refreshToken: "r1", user: { email: "ana@example.com" } },
    vi.fn(),
  );
  const authorizedFetch = vi.spyOn(session, "authorizedFetch");
  const stores = createSignedInStores({ session, onSignOut: vi.fn(), showError });
  return { ...stores, showError, authorizedFetch };
}

/** Lets the reads started after a load answer. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the stores of a sign-in", () => {
  it("hand each view what the first load reads, asking the host in the same order as ever", async () => {
    const bridge = mockBridge(hostFacts);
    const { library, settings, support, updates, authorizedFetch } = signedIn();

    await library.init();
    await settle();

    expect(support.getState()).toEqual({ machineId: "ab".repeat(32), managerVersion: "0.3.0" });
    expect(settings.getState()).toMatchObject({
      installPaths: folders,
      form: { vst3Path: folders.vst3[0], auPath: folders.au[0] },
    });
    expect(updates.getState().appInstallInfo).toEqual(standardCopy);
    const asked = [
      ...bridge.invoke.mock.calls.map(([command], i) => ({ at: bridge.invoke.mock.invocationCallOrder[i], command })),
      { at: authorizedFetch.mock.invocationCallOrder[0], command: "the catalogue" },
    ];
    expect(
      asked
        .sort((a, b) => a.at - b.at)
        .map(({ command }) => command)
        .filter((command) => command !== "frontend_log"),
    ).toEqual([
      "get_machine_id",
      "get_current_platform",
      "the catalogue",
      "get_installed_manifest",
      "get_default_install_paths",
      "get_manager_version",
      "get_app_install_info",
      "check_manager_update",
    ]);
  });

  it("leave each view's facts empty where the native side cannot tell", async () => {
    const refused = Object.keys(hostFacts).map((command) => [command, () => Promise.reject(`${command} failed`)]);
    mockBridge(Object.fromEntries(refused));
    const { library, settings, support, updates, showError } = signedIn();

    await library.init();
    await settle();

    expect(support.getState()).toEqual({ machineId: fallbackMachineId(), managerVersion: "" });
    expect(settings.getState()).toMatchObject({
      installPaths: { vst3: [], au: [] },
      form: { vst3Path: "", auPath: "" },
    });
    expect(updates.getState().appInstallInfo).toBeNull();
    expect(showError).toHaveBeenLastCalledWith("");
  });

  it("reset the settings form on every load that brings the folders in use, and read the manager's facts after a success only", async () => {
    let catalogue = () => jsonResponse(503, {});
    const bridge = mockBridge(hostFacts);
    const managerReads = () => [...bridge.callsOf("get_manager_version"), ...bridge.callsOf("get_app_install_info")];
    const { library, settings, showError } = signedIn(() => catalogue());
    const typed = { vst3Path: "/Volumes/Typed/VST3", auPath: "" };
    const inUse = { vst3Path: folders.vst3[0], auPath: folders.au[0] };

    // A failed first load still brings the folders.
    await library.init();
    expect(showError).toHaveBeenLastCalledWith(LOAD_ERROR);
    expect(settings.getState().form).toEqual(inUse);

    settings.editForm(typed);
    await library.init(true);
    expect(settings.getState().form).toEqual(typed);
    expect(managerReads()).toHaveLength(0);

    catalogue = () => jsonResponse(200, { plugins: [] });
    await library.init(true);
    expect(showError).toHaveBeenLastCalledWith("");
    expect(settings.getState().form).toEqual(inUse);
    expect(managerReads()).toHaveLength(2);
  });
});
