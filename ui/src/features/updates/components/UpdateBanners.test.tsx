import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { AppInstallInfo, ManagerUpdateInfo } from "../../../lib/commandTable";
import { expectNoAxeViolations } from "../../../test/axe";
import { mockBridge } from "../../../test/fakeBridge";
import { UpdateStore } from "../model/updateStore";
import UpdateBanners from "./UpdateBanners";
import UpdateOverlay from "./UpdateOverlay";

const release = (canAutoInstall: boolean, releaseNotes: string | null = null): ManagerUpdateInfo => ({
  version: "0.4.0",
  downloadUrl: "https://downloads.example/TarnvaleAudioManager-0.4.0.dmg",
  sha256: canAutoInstall ? "ab".repeat(32) : "",
  filename: "TarnvaleAudioManager-0.4.0.dmg",
  releaseNotes,
  canAutoInstall,
});

const fromDiskImage: AppInstallInfo = {
  currentExe: "/Volumes/Manager/Tarnvale Audio Download Manager.app/Contents/MacOS/tarnvale-manager",
  bundlePath: "/Volumes/Manager/Tarnvale Audio Download Manager.app",
  inApplications: false,
  runningFromDmg: true,
  otherInstallPath: "/Applications/Tarnvale Audio Download Manager.app",
};

/**
 * The banners and overlay over a store whose check answers `info`, whose
 * installs wait for the test, and which has read where the running copy lives.
 */
async function renderUpdates(info: ManagerUpdateInfo | null, appInstallInfo: AppInstallInfo | null = null) {
  const installs: { resolve: (value: null) => void; reject: (error: unknown) => void }[] = [];
  const bridge = mockBridge({
    check_manager_update: info,
    install_manager_update: () => new Promise((resolve, reject) => installs.push({ resolve, reject })),
    // A fresh copy each time, as from the native side.
    get_app_install_info: () => appInstallInfo && { ...appInstallInfo },
  });
  const updates = new UpdateStore();
  render(
    <>
      <UpdateBanners updates={updates} />
      <UpdateOverlay updates={updates} />
    </>,
    // In a landmark, as in the main view.
    { wrapper: ({ children }) => <main>{children}</main> },
  );
  const readAppInstallInfo = () => act(() => updates.readAppInstallInfo());
  await readAppInstallInfo();
  const progress = (percent: number | null) =>
    act(() => {
      bridge.send(bridge.callsOf("install_manager_update").at(-1)!.onProgress, {
        percent,
        received_bytes: 1,
        total_bytes: null,
      });
    });
  return { bridge, updates, installs, progress, readAppInstallInfo };
}

const overlay = () => screen.queryByRole("dialog");
const bar = (container: HTMLElement) => container.querySelector<HTMLElement>("[style]")!;
const updateButton = () => screen.getByRole("button", { name: /Update Now|Installing|Restarting/ });

describe("the update overlay", () => {
  it("covers the window with 0% at once for a release installed at start, and gives way to the banner on failure", async () => {
    const { updates, installs } = await renderUpdates(release(true));

    // The decision waits for the installation, which succeeds only by restarting the app.
    await act(async () => void updates.checkAndMaybeAutoUpdate("macos-arm64"));
    expect(overlay()).toHaveTextContent("Updating Download Manager");
    expect(overlay()).toHaveTextContent("Installing v0.4.0. The app will restart automatically.");
    expect(overlay()).toHaveTextContent("0%");
    expect(screen.queryByText("Download Manager v0.4.0 is available")).not.toBeInTheDocument();

    await act(async () => installs[0].reject("update download returned status 404 Not Found"));

    expect(overlay()).not.toBeInTheDocument();
    expect(screen.getByText("Download Manager v0.4.0 is available")).toBeInTheDocument();
    expect(screen.getByText("update download returned status 404 Not Found")).toBeInTheDocument();
    expect(updateButton()).toHaveTextContent("Update Now");
    expect(updateButton()).toBeEnabled();
  });

  it("rounds the percent, and reads Preparing… with an empty bar while no percent is known", async () => {
    const { updates, progress } = await renderUpdates(release(true));
    await act(async () => void updates.checkAndMaybeAutoUpdate("macos-arm64"));

    progress(41.6);
    expect(overlay()).toHaveTextContent("42%");
    expect(bar(overlay()!)).toHaveStyle({ width: "41.6%" });

    progress(null);
    expect(overlay()).toHaveTextContent("Preparing…");
    expect(bar(overlay()!)).toHaveStyle({ width: "0%" });
  });
});

describe("the update banner", () => {
  it("installs in place with Update Now, showing progress, then the restart", async () => {
    const { updates, installs, progress, bridge } = await renderUpdates(release(true, "Faster installs"));
    await act(() => updates.periodicCheck("macos-arm64"));
    expect(screen.getByText("Faster installs")).toBeInTheDocument();

    await act(async () => fireEvent.click(updateButton()));
    expect(updateButton()).toHaveTextContent("Installing 0%");
    expect(updateButton()).toBeDisabled();
    expect(overlay()).not.toBeInTheDocument();

    progress(null);
    expect(updateButton()).toHaveTextContent("Installing…");
    progress(99.5);
    expect(updateButton()).toHaveTextContent("Installing 100%");
    progress(130);
    expect(bar(screen.getByText("Faster installs").closest(".rounded-lg")!)).toHaveStyle({ width: "100%" });

    await act(async () => installs[0].resolve(null));
    expect(updateButton()).toHaveTextContent("Restarting…");
    expect(updateButton()).toBeDisabled();
    expect(screen.getByText("Update installed — the app will restart.")).toBeInTheDocument();
    expect(bridge.callsOf("install_manager_update")).toHaveLength(1);
  });

  it("shows the native refusal of a second installation and lets the user try again", async () => {
    const { updates, installs } = await renderUpdates(release(true));
    await act(() => updates.periodicCheck("macos-arm64"));

    await act(async () => fireEvent.click(updateButton()));
    await act(async () => installs[0].reject("an update is already in progress"));

    expect(screen.getByText("an update is already in progress")).toBeInTheDocument();
    expect(updateButton()).toHaveTextContent("Update Now");
    expect(updateButton()).toBeEnabled();
  });

  it("offers a release without a digest for download in the browser", async () => {
    const { updates, bridge } = await renderUpdates(release(false));
    await act(() => updates.checkAndMaybeAutoUpdate("macos-arm64"));

    expect(screen.queryByRole("button", { name: "Update Now" })).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Download" }));

    expect(bridge.open).toHaveBeenCalledWith("https://downloads.example/TarnvaleAudioManager-0.4.0.dmg");
    expect(bridge.callsOf("install_manager_update")).toEqual([]);
  });

  it("offers no action for a release without an address", async () => {
    const { updates } = await renderUpdates({ ...release(false), downloadUrl: "" });
    await act(() => updates.checkAndMaybeAutoUpdate("macos-arm64"));

    expect(screen.getByText("Download Manager v0.4.0 is available")).toBeInTheDocument();
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(["✕"]);
  });

  it("closes with its dismiss button", async () => {
    const { updates } = await renderUpdates(release(false));
    await act(() => updates.checkAndMaybeAutoUpdate("macos-arm64"));

    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));

    expect(screen.queryByText("Download Manager v0.4.0 is available")).not.toBeInTheDocument();
  });
});

describe("a failed start-up check", () => {
  it("shows its reason above the banners until dismissed, or until a later check succeeds", async () => {
    let fail = true;
    mockBridge({
      check_manager_update: () => {
        if (fail) throw "version check request failed: Could not connect to server";
        return null;
      },
      get_app_install_info: fromDiskImage,
    });
    const updates = new UpdateStore();
    render(<UpdateBanners updates={updates} />);
    await act(() => updates.readAppInstallInfo());
    const line = "Could not check for manager updates: version check request failed: Could not connect to server";

    await act(() => updates.checkAndMaybeAutoUpdate("macos-arm64"));
    expect(screen.getByRole("alert")).toHaveTextContent(line);
    // The first of the two boxes is the failure, the location warning below it.
    expect(screen.getAllByRole("button", { name: "Dismiss" })).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[0]);
    expect(screen.queryByText(line)).not.toBeInTheDocument();
    expect(screen.getByText("You are running the Download Manager from a disk image")).toBeInTheDocument();

    // Escape closes it too, before the location warning below it.
    await act(() => updates.checkAndMaybeAutoUpdate("macos-arm64"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByText(line)).not.toBeInTheDocument();
    expect(screen.getByText("You are running the Download Manager from a disk image")).toBeInTheDocument();

    await act(() => updates.checkAndMaybeAutoUpdate("macos-arm64"));
    expect(screen.getByText(line)).toBeInTheDocument();
    await act(() => updates.periodicCheck("macos-arm64"));
    expect(screen.getByText(line)).toBeInTheDocument();
    fail = false;
    await act(() => updates.periodicCheck("macos-arm64"));
    expect(screen.queryByText(line)).not.toBeInTheDocument();
  });
});

describe("the location warning", () => {
  it("warns about a copy run from its disk image, and stays closed once dismissed even when the facts come again", async () => {
    const { readAppInstallInfo } = await renderUpdates(null, fromDiskImage);

    expect(screen.getByText("You are running the Download Manager from a disk image")).toBeInTheDocument();
    expect(screen.queryByText("A second copy of the Download Manager was found")).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await readAppInstallInfo();
    expect(screen.queryByText(/disk image/)).not.toBeInTheDocument();
  });

  it("sits below the update banner", async () => {
    const { updates } = await renderUpdates(release(false), { ...fromDiskImage, runningFromDmg: false });
    await act(() => updates.checkAndMaybeAutoUpdate("macos-arm64"));

    const banner = screen.getByText("Download Manager v0.4.0 is available");
    const warning = screen.getByText("A second copy of the Download Manager was found");
    expect(banner.compareDocumentPosition(warning) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(
      screen.getByText(/^Another copy is installed at \/Applications\/Tarnvale Audio Download Manager\.app\./),
    ).toBeInTheDocument();
  });
});

describe("keyboard use of the banners and the overlay", () => {
  const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

  it("Escape closes the update banner first, then the location warning", async () => {
    const { updates } = await renderUpdates(release(false), { ...fromDiskImage });
    await act(() => updates.checkAndMaybeAutoUpdate("macos-arm64"));

    escape();
    expect(screen.queryByText("Download Manager v0.4.0 is available")).not.toBeInTheDocument();
    expect(screen.getByText("You are running the Download Manager from a disk image")).toBeInTheDocument();
    escape();
    expect(screen.queryByText(/disk image/)).not.toBeInTheDocument();
  });

  it("the overlay takes focus, keeps Tab and Escape from the page behind, and gives focus back when it goes", async () => {
    const { updates, installs } = await renderUpdates(release(true), fromDiskImage);
    const dismiss = screen.getByRole("button", { name: "Dismiss" });
    dismiss.focus();

    await act(async () => void updates.checkAndMaybeAutoUpdate("macos-arm64"));
    const dialog = screen.getByRole("dialog", { name: "Updating Download Manager" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(dismiss.closest("[inert]")).not.toBeNull();
    expect(screen.getByRole("progressbar", { name: "Manager update progress" })).toHaveAttribute("aria-valuenow", "0");
    expect(fireEvent.keyDown(document.activeElement!, { key: "Tab" })).toBe(false);
    escape();
    expect(screen.getByText(/disk image/)).toBeInTheDocument();

    await act(async () => installs[0].reject("update download returned status 404 Not Found"));
    expect(dismiss.closest("[inert]")).toBeNull();
    expect(dismiss).toHaveFocus();
    expect(screen.getByRole("alert")).toHaveTextContent("update download returned status 404 Not Found");
  });

  it("the banners and the overlay have no axe violations", async () => {
    const { updates, installs } = await renderUpdates(release(true, "Faster installs"), {
      ...fromDiskImage,
      runningFromDmg: false,
    });
    await act(async () => void updates.checkAndMaybeAutoUpdate("macos-arm64"));
    await expectNoAxeViolations();
    await act(async () => installs[0].reject("update download returned status 404 Not Found"));
    await act(async () => fireEvent.click(updateButton()));
    await expectNoAxeViolations();
  });
});
