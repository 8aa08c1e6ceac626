// The manager's own updates as the page drives them: the start-up decision
// (install at once or offer), the periodic check, the banner's install, where
// the running copy lives, and the dismissals of the banners, in a store so
// every flow is tested without rendering.
import { Channel } from "../../../lib/bridge";
import { callCommand } from "../../../lib/commands";
import type { AppInstallInfo, DownloadProgress, ManagerUpdateInfo } from "../../../lib/commandTable";
import { VENDOR_API_BASE } from "../../../lib/config";
import { errorMessage } from "../../../lib/errors";
import { pageLog } from "../../../lib/log";
import { Store } from "../../../lib/store";

export const UPDATE_CHECK_INTERVAL_MS = 600_000;

/** An installation started from the banner's "Update Now". */
export interface BannerInstall {
  installing: boolean;
  /** Null while the download's length is not known. */
  percent: number | null;
  /** The last installation failure. */
  error: string;
  /** Installed; the application restarts. */
  done: boolean;
}

export interface UpdateState {
  /** The release the update banner offers; the banner exists while this is set. */
  offered: ManagerUpdateInfo | null;
  bannerDismissed: boolean;
  bannerInstall: BannerInstall;
  /** The full-window overlay of the automatic installation, while it is up. */
  overlay: { version: string; percent: number | null } | null;
  /** The location warning stays closed for the rest of the signed-in time. */
  locationDismissed: boolean;
  /** Why the start-up check failed, shown until dismissed or a later check succeeds; empty otherwise. */
  checkError: string;
  /** Where the running copy lives, for the location warning; null until the native side tells it. */
  appInstallInfo: AppInstallInfo | null;
}

const initialState: UpdateState = {
  offered: null,
  bannerDismissed: false,
  bannerInstall: { installing: false, percent: null, error: "", done: false },
  overlay: null,
  locationDismissed: false,
  checkError: "",
  appInstallInfo: null,
};

const checkForUpdate = (platform: string) =>
  callCommand("check_manager_update", { apiBase: VENDOR_API_BASE, platform });

/**
 * Installs the release in place. On success the application restarts, so the
 * answer may never arrive.
 */
function installUpdate(info: ManagerUpdateInfo, onPercent: (percent: number | null) => void) {
  const onProgress = new Channel<DownloadProgress>((message) => onPercent(message?.percent ?? null));
  return callCommand("install_manager_update", {
    url: info.downloadUrl,
    expectedSha256: info.sha256,
    filename: info.filename,
    onProgress,
  });
}

export class UpdateStore extends Store<UpdateState> {
  /** The newest version already handled, so the periodic check offers each one once. */
  private lastSeenVersion = "";
  /** Keeps the automatic installation from running twice at once. */
  private autoInstallStarted = false;
  /** Checks waiting for their answer; a slow or silent service can hold one for minutes. */
  private checksRunning = 0;

  constructor() {
    super(initialState);
  }

  /**
   * The decision after the first library load: a release the native side can
   * install in place is installed at once, any other one is offered.
   */
  async checkAndMaybeAutoUpdate(platform: string): Promise<void> {
    pageLog(`checkAndMaybeAutoUpdate: start platform=${platform}`);
    let info: ManagerUpdateInfo | null;
    try {
      info = await this.check(platform);
    } catch (error) {
      const message = errorMessage(error);
      pageLog(`checkAndMaybeAutoUpdate: check_manager_update threw: ${message}`, "error");
      this.update({ checkError: `Could not check for manager updates: ${message || "unknown error"}` });
      return;
    }
    if (!info) {
      pageLog("checkAndMaybeAutoUpdate: up to date (no info)");
      return;
    }
    pageLog(
      `checkAndMaybeAutoUpdate: update found version=${info.version} canAutoInstall=${info.canAutoInstall} hasSha=${Boolean(info.sha256)}`,
    );
    this.lastSeenVersion = info.version;
    if (info.canAutoInstall) {
      await this.runAutoInstall(info);
    } else {
      pageLog("checkAndMaybeAutoUpdate: not auto-installable, showing banner");
      this.update({ offered: info });
    }
  }

  /**
   * Installs under the overlay. A failure takes the overlay down and offers the
   * release in the banner with the failure text, so the user can try again.
   */
  async runAutoInstall(info: ManagerUpdateInfo): Promise<void> {
    if (this.autoInstallStarted) {
      pageLog(`runAutoInstall: SKIPPED (already started) version=${info.version}`);
      return;
    }
    this.autoInstallStarted = true;
    pageLog(`runAutoInstall: start version=${info.version} url=${info.downloadUrl}`);
    this.update({ overlay: { version: info.version, percent: 0 } });
    try {
      await installUpdate(info, (percent) => {
        // Progress may arrive after a failure's answer; it must not bring the overlay back.
        if (this.getState().overlay) this.update({ overlay: { version: info.version, percent } });
      });
      // The overlay stays up until the new copy replaces this one.
      pageLog("runAutoInstall: install_manager_update returned (relaunch expected)");
    } catch (error) {
      const message = errorMessage(error);
      pageLog(`runAutoInstall: FAILED: ${message}`, "error");
      this.autoInstallStarted = false;
      this.update({
        overlay: null,
        offered: info,
        bannerInstall: { ...this.getState().bannerInstall, error: message },
      });
    }
  }

  /**
   * The check every ten minutes: offers each newly seen version in the banner,
   * even a dismissed one's successor. It never installs by itself. Its failures
   * stay silent; its success clears a start-up check failure. While an earlier
   * check still waits for its answer it starts none, so checks never pile up.
   */
  async periodicCheck(platform: string): Promise<void> {
    if (this.checksRunning > 0) return;
    let info: ManagerUpdateInfo | null;
    try {
      info = await this.check(platform);
    } catch {
      return;
    }
    if (this.getState().checkError) this.update({ checkError: "" });
    if (!info || info.version === this.lastSeenVersion) return;
    this.lastSeenVersion = info.version;
    this.update({ offered: info, bannerDismissed: false });
  }

  /** "Update Now": the native side refuses a second installation while one runs. */
  async installFromBanner(): Promise<void> {
    const info = this.getState().offered;
    if (!info?.canAutoInstall) return;
    this.updateBannerInstall({ installing: true, error: "", percent: 0, done: false });
    try {
      await installUpdate(info, (percent) => {
        if (this.getState().bannerInstall.installing) this.updateBannerInstall({ percent });
      });
      this.updateBannerInstall({ done: true });
    } catch (error) {
      this.updateBannerInstall({ error: errorMessage(error) });
    } finally {
      this.updateBannerInstall({ installing: false });
    }
  }

  /** Asks the native side where the running copy lives; when it cannot tell, what was known stays. */
  async readAppInstallInfo(): Promise<void> {
    try {
      this.update({ appInstallInfo: await callCommand("get_app_install_info") });
    } catch {
      // What was known stays; without it the location warning is simply not shown.
    }
  }

  dismissBanner = (): void => this.update({ bannerDismissed: true });

  dismissLocationWarning = (): void => this.update({ locationDismissed: true });

  dismissCheckError = (): void => this.update({ checkError: "" });

  private async check(platform: string): Promise<ManagerUpdateInfo | null> {
    this.checksRunning += 1;
    try {
      return await checkForUpdate(platform);
    } finally {
      this.checksRunning -= 1;
    }
  }

  private updateBannerInstall(change: Partial<BannerInstall>): void {
    this.update({ bannerInstall: { ...this.getState().bannerInstall, ...change } });
  }
}
