import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DiskUse } from "../../../lib/commandTable";
import { mockBridge } from "../../../test/fakeBridge";
import DiskUsePanel from "./DiskUsePanel";

describe("DiskUsePanel", () => {
  it("shows what each kind takes, clears downloaded files and reads the sizes again", async () => {
    let use: DiskUse = {
      downloadedPackages: 1_200_000_000,
      unpackedCopies: 2_500_000_000,
      pausedDownloads: 0,
      previousVersions: 0,
    };
    const cleared = vi.fn(() => {
      use = { ...use, downloadedPackages: 0, unpackedCopies: 0 };
      return null;
    });
    mockBridge({ get_disk_use: () => use, clear_downloaded_files: cleared });
    render(<DiskUsePanel onError={vi.fn()} />);

    expect(await screen.findByText("Downloaded packages 1.2 GB · unpacked copies 2.5 GB")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear paused downloads" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear previous versions" })).toBeDisabled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Clear downloaded files" })));
    expect(cleared).toHaveBeenCalledTimes(1);
    expect(await screen.findByText("Downloaded packages 0 B · unpacked copies 0 B")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear downloaded files" })).toBeDisabled();
  });

  it("shows what kept previous versions take and clears only them", async () => {
    let use: DiskUse = { downloadedPackages: 0, unpackedCopies: 0, pausedDownloads: 0, previousVersions: 48_300_000 };
    const bridge = mockBridge({
      get_disk_use: () => use,
      clear_previous_versions: () => {
        use = { ...use, previousVersions: 0 };
        return null;
      },
    });
    render(<DiskUsePanel onError={vi.fn()} />);

    expect(await screen.findByText("Previous versions 48.3 MB")).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Clear previous versions" })));

    expect(bridge.callsOf("clear_previous_versions")).toHaveLength(1);
    expect(await screen.findByText("Previous versions 0 B")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear previous versions" })).toBeDisabled();
    expect(bridge.invoke.mock.calls.map(([command]) => command).filter((c) => c.startsWith("clear_"))).toEqual([
      "clear_previous_versions",
    ]);
  });

  it("says why a clear failed, and shows nothing when the sizes cannot be read", async () => {
    const onError = vi.fn();
    mockBridge({
      get_disk_use: () => ({ downloadedPackages: 0, unpackedCopies: 0, pausedDownloads: 5000, previousVersions: 0 }),
      clear_paused_downloads: () => {
        throw new Error("Permission denied (os error 13)");
      },
    });
    const { unmount } = render(<DiskUsePanel onError={onError} />);
    const clearPaused = await screen.findByRole("button", { name: "Clear paused downloads" });
    await act(async () => fireEvent.click(clearPaused));
    expect(onError).toHaveBeenCalledWith("Permission denied (os error 13)");
    unmount();

    mockBridge({});
    const { container } = render(<DiskUsePanel onError={onError} />);
    await act(async () => {});
    expect(container).toBeEmptyDOMElement();
  });
});
