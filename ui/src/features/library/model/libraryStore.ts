// The library state and its load, in a store so the load is tested without rendering.
import { type AppInstallInfo, callCommand, type InstalledPluginRecord, type InstallPaths } from "../../../lib/commands";
import { pageLog } from "../../../lib/log";
import { Store } from "../../../lib/store";
import { VendorRefusal } from "../../../lib/vendor";
import { fetchCatalogue } from "../api/catalogue";
import { type LibraryEntry, mergeLibrary, withInstalled, withoutInstalled } from "./library";

/** The platform string the manager ships for, used when the native side cannot tell. */
export const DEFAULT_PLATFORM = __MANAGER_PLATFORM__;
export const LOAD_ERROR = "Could not load plugins. Are you connected?";

export interface LibraryState {
  library: LibraryEntry[];
  /** Set until the first load has settled; no tab view is shown meanwhile. */
  loading: boolean;
  /** Set while a user refresh runs. */
  refreshing: boolean;
  machineId: string;
  platform: string;
  installPaths: InstallPaths;
  /** The settings form's folder fields; every load resets them to the folders in use. */
  settingsForm: { vst3Path: string; auPath: string };
  managerVersion: string;
  appInstallInfo: AppInstallInfo | null;
  /** One line of red text above the tab view; stays until replaced or signed out. */
  pageError: string;
}

export interface LibraryDependencies {
  /** A GET to the vendor service that refreshes the tokens once on a 401. */
  authorizedFetch(path: string): Promise<Response>;
  /** Called when the service still refuses the tokens after a refresh. */
  signOut(): void;
  /** Called once the load at creation has succeeded, with the platform string; never after a refresh. */
  onStartupLoad(platform: string): void;
}

const initialState: LibraryState = {
  library: [],
  loading: true,
  refreshing: false,
  machineId: "",
  platform: DEFAULT_PLATFORM,
  installPaths: { vst3: [], au: [] },
  settingsForm: { vst3Path: "", auPath: "" },
  managerVersion: "",
  appInstallInfo: null,
  pageError: "",
};

/**
 * Stands in for the machine identifier when the native side cannot give one:
 * the webview's platform and user agent, Base64 of their UTF-8 bytes, cut to 64.
 */
export function fallbackMachineId(): string {
  const bytes = new TextEncoder().encode(`${navigator.platform}:${navigator.userAgent}`);
  return btoa(String.fromCharCode(...bytes)).slice(0, 64);
}

export class LibraryStore extends Store<LibraryState> {
  constructor(private readonly dependencies: LibraryDependencies) {
    super(initialState);
  }

  /**
   * Reads the catalogue, the installed manifest and the host facts, and replaces
   * the library. Only the catalogue can fail the load; the rest fall back.
   */
  async init(isRefresh = false): Promise<void> {
    if (isRefresh) this.update({ refreshing: true });
    pageLog(`init: start isRefresh=${isRefresh}`);
    try {
      const [machineId, platform, catalogue, manifest, installPaths] = await Promise.all([
        callCommand("get_machine_id").catch(fallbackMachineId),
        callCommand("get_current_platform").catch(() => DEFAULT_PLATFORM),
        fetchCatalogue(this.dependencies.authorizedFetch),
        callCommand("get_installed_manifest").catch((): InstalledPluginRecord[] => []),
        callCommand("get_default_install_paths").catch((): InstallPaths => ({ vst3: [], au: [] })),
      ]);
      pageLog(`init: loaded platform=${platform} products=${catalogue.length} manifest=${manifest.length}`);
      this.update({
        machineId,
        platform,
        installPaths,
        settingsForm: { vst3Path: installPaths.vst3[0] ?? "", auPath: installPaths.au[0] ?? "" },
        library: mergeLibrary(catalogue, manifest),
      });
      callCommand("get_manager_version").then((managerVersion) => this.update({ managerVersion }), ignore);
      callCommand("get_app_install_info").then((appInstallInfo) => this.update({ appInstallInfo }), ignore);
      if (!isRefresh) this.dependencies.onStartupLoad(platform);
    } catch (error) {
      if (error instanceof VendorRefusal && error.status === 401) this.dependencies.signOut();
      else this.update({ pageError: LOAD_ERROR });
    } finally {
      this.update({ loading: false, refreshing: false });
    }
  }

  /** After an install: every entry of the slug gets the new record. */
  applyInstalled(slug: string, record: InstalledPluginRecord): void {
    this.update({ library: withInstalled(this.getState().library, slug, record) });
  }

  /** After an uninstall: every entry of the slug loses its record. */
  applyUninstalled(slug: string): void {
    this.update({ library: withoutInstalled(this.getState().library, slug) });
  }

  /** The user's typing in the settings form; the next load overwrites it. */
  editSettingsForm = (settingsForm: LibraryState["settingsForm"]): void => this.update({ settingsForm });

  /** The folders that apply after the user changed them. */
  setInstallPaths = (installPaths: InstallPaths): void => this.update({ installPaths });

  showPageError = (pageError: string): void => this.update({ pageError });
}

const ignore = () => {};
