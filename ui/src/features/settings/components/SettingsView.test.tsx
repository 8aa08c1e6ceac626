import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { InstallPaths } from "../../../lib/commandTable";
import { deferred } from "../../../test/deferred";
import { mockBridge } from "../../../test/fakeBridge";
import SettingsView, { SAVED_MARK_MS } from "./SettingsView";
import type { FolderFields } from "../model/installLocations";
import { VerifyAllStore } from "../model/verifyAll";

const customVst3 = "/Volumes/Studio/VST3";
const defaultAu = "/Users/ana/Library/Audio/Plug-Ins/Components";
const foldersAfterSave: InstallPaths = { vst3: ["/Users/ana/Library/Audio/Plug-Ins/VST3"], au: [defaultAu] };

/** The view with its values held the way the main view holds them. */
function renderSettings(platform: string, initial: FolderFields = { vst3Path: customVst3, auPath: defaultAu }) {
  const onFoldersChange = vi.fn();
  const onError = vi.fn();
  const verifyAll = new VerifyAllStore({ pluginSlugOf: (slug) => slug, showError: onError });
  function Host() {
    const [fields, setFields] = useState(initial);
    const [saved, setSaved] = useState(false);
    return (
      <SettingsView
        platform={platform}
        fields={fields}
        onFieldsChange={setFields}
        saved={saved}
        onSavedChange={setSaved}
        onFoldersChange={onFoldersChange}
        onError={onError}
        verifyAll={verifyAll}
      />
    );
  }
  render(<Host />);
  return { onFoldersChange, onError };
}

const save = () => act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Paths" })));
const dawRows = () =>
  within(screen.getByRole("list"))
    .getAllByRole("listitem")
    .map((row) => [...row.children].map((cell) => cell.textContent));

afterEach(() => {
  vi.useRealTimers();
});

describe("SettingsView layout", () => {
  it("on macOS offers both folders with their defaults, and lists the hosts with AU", () => {
    mockBridge();
    renderSettings("macos-arm64");

    expect(screen.getByLabelText("VST3 Location")).toHaveValue(customVst3);
    expect(screen.getByLabelText("VST3 Location")).toHaveAttribute("placeholder", "~/Library/Audio/Plug-Ins/VST3");
    expect(screen.getByText("Default: ~/Library/Audio/Plug-Ins/VST3")).toBeInTheDocument();
    expect(screen.getByLabelText("Audio Unit (AU) Location")).toHaveAttribute(
      "placeholder",
      "~/Library/Audio/Plug-Ins/Components",
    );
    expect(screen.getByText("Default: ~/Library/Audio/Plug-Ins/Components")).toBeInTheDocument();
    expect(dawRows()).toEqual([
      ["Ableton Live", "VST3, AU"],
      ["Logic Pro", "AU"],
      ["Cubase / Nuendo", "VST3"],
      ["Studio One", "VST3, AU"],
      ["Reaper", "VST3, AU"],
      ["FL Studio", "VST3"],
      ["Bitwig Studio", "VST3"],
      ["Pro Tools", "AAX (coming soon)"],
    ]);
  });

  it("elsewhere hides the AU folder, shows the Windows default and seven hosts without Logic Pro", () => {
    mockBridge();
    renderSettings("windows-x64", { vst3Path: "", auPath: "" });

    expect(screen.queryByLabelText("Audio Unit (AU) Location")).not.toBeInTheDocument();
    expect(screen.getByText("Default: C:\\Program Files\\Common Files\\VST3")).toBeInTheDocument();
    expect(screen.getByLabelText("VST3 Location")).toHaveAttribute(
      "placeholder",
      "C:\\Program Files\\Common Files\\VST3",
    );
    expect(dawRows()).toEqual([
      ["Ableton Live", "VST3"],
      ["Cubase / Nuendo", "VST3"],
      ["Studio One", "VST3"],
      ["Reaper", "VST3"],
      ["FL Studio", "VST3"],
      ["Bitwig Studio", "VST3"],
      ["Pro Tools", "AAX (coming soon)"],
    ]);
  });
});

describe("Save Paths", () => {
  it("sends an emptied field as null and the other as typed, then reads the folders back", async () => {
    const bridge = mockBridge({ set_custom_install_paths: null, get_default_install_paths: foldersAfterSave });
    const { onFoldersChange, onError } = renderSettings("macos-arm64");

    fireEvent.change(screen.getByLabelText("VST3 Location"), { target: { value: "" } });
    await save();

    expect(bridge.callsOf("set_custom_install_paths")).toEqual([{ vst3Path: null, auPath: defaultAu }]);
    expect(onFoldersChange).toHaveBeenCalledWith(foldersAfterSave);
    expect(onError).not.toHaveBeenCalled();
    // The field keeps what the user typed, not the folder that now applies.
    expect(screen.getByLabelText("VST3 Location")).toHaveValue("");
    expect(screen.getByText("Saved ✓")).toBeInTheDocument();
  });

  it("sends the AU folder even where its field is hidden", async () => {
    const bridge = mockBridge({ set_custom_install_paths: null, get_default_install_paths: foldersAfterSave });
    renderSettings("windows-x64", { vst3Path: "D:\\VST3", auPath: "" });

    await save();

    expect(bridge.callsOf("set_custom_install_paths")).toEqual([{ vst3Path: "D:\\VST3", auPath: null }]);
  });

  it("clears the mark 2500 ms after the first of two quick saves", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    mockBridge({ set_custom_install_paths: null, get_default_install_paths: foldersAfterSave });
    renderSettings("macos-arm64");

    await save();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await save();
    expect(screen.getByText("Saved ✓")).toBeInTheDocument();

    await act(() => vi.advanceTimersByTimeAsync(SAVED_MARK_MS - 1000 - 1));
    expect(screen.getByText("Saved ✓")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByText("Saved ✓")).not.toBeInTheDocument();
  });

  it("reports a refused save in the page's error line and changes nothing else", async () => {
    const bridge = mockBridge({
      set_custom_install_paths: () => {
        throw "failed to write settings: Permission denied (os error 13)";
      },
    });
    const { onFoldersChange, onError } = renderSettings("macos-arm64");

    await save();

    expect(onError).toHaveBeenCalledWith(
      "Failed to save paths: failed to write settings: Permission denied (os error 13)",
    );
    expect(bridge.callsOf("get_default_install_paths")).toEqual([]);
    expect(onFoldersChange).not.toHaveBeenCalled();
    expect(screen.queryByText("Saved ✓")).not.toBeInTheDocument();
  });

  it("is busy while saving: a second press sends nothing", async () => {
    let finish!: () => void;
    const bridge = mockBridge({
      set_custom_install_paths: () => new Promise<null>((resolve) => (finish = () => resolve(null))),
      get_default_install_paths: foldersAfterSave,
    });
    renderSettings("macos-arm64");

    await save();
    const busy = screen.getByRole("button", { name: "Saving…" });
    expect(busy).toBeDisabled();
    await act(async () => fireEvent.submit(busy.closest("form")!));
    expect(bridge.callsOf("set_custom_install_paths")).toHaveLength(1);

    await act(async () => finish());
    expect(screen.getByRole("button", { name: "Save Paths" })).toBeEnabled();
    expect(screen.getByText("Saved ✓")).toBeInTheDocument();
  });

  it("falls back to empty folder lists when the read-back is refused", async () => {
    mockBridge({
      set_custom_install_paths: null,
      get_default_install_paths: () => {
        throw "HOME is not set";
      },
    });
    const { onFoldersChange } = renderSettings("macos-arm64");

    await save();

    expect(onFoldersChange).toHaveBeenCalledWith({ vst3: [], au: [] });
    expect(screen.getByText("Saved ✓")).toBeInTheDocument();
  });
});

describe("Keep the previous version of each plug-in", () => {
  const keepBox = () => screen.getByRole("checkbox", { name: "Keep the previous version of each plug-in" });

  it("is disabled until the setting is read, shows it, and saves each change at once", async () => {
    const read = deferred<boolean>();
    const bridge = mockBridge({ get_keep_previous_version: () => read.promise, set_keep_previous_version: null });
    const { onError } = renderSettings("macos-arm64");
    expect(keepBox()).toBeDisabled();

    await act(async () => read.resolve(false));
    expect(keepBox()).not.toBeChecked();
    await act(async () => fireEvent.click(keepBox()));
    expect(keepBox()).toBeChecked();
    await act(async () => fireEvent.click(keepBox()));

    expect(bridge.callsOf("set_keep_previous_version")).toEqual([{ keep: true }, { keep: false }]);
    expect(keepBox()).not.toBeChecked();
    // A successful save clears an earlier failure from the page's error line.
    expect(onError.mock.calls).toEqual([[""], [""]]);
  });

  it("undoes a refused change and says why; stays disabled when the setting cannot be read", async () => {
    mockBridge({
      get_keep_previous_version: true,
      set_keep_previous_version: () => {
        throw "failed to write settings: No space left on device (os error 28)";
      },
    });
    const { onError } = renderSettings("macos-arm64");
    await act(async () => {});

    await act(async () => fireEvent.click(keepBox()));

    expect(keepBox()).toBeChecked();
    expect(keepBox()).toBeEnabled();
    expect(onError).toHaveBeenCalledWith(
      "Failed to save the setting: failed to write settings: No space left on device (os error 28)",
    );
    cleanup();

    mockBridge({});
    renderSettings("macos-arm64");
    await act(async () => {});
    expect(keepBox()).toBeDisabled();
  });
});
