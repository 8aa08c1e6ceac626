// The library state and its load, in a store so the load is tested without rendering.
import { callCommand } from "../../../lib/commands";
import type { AppInstallInfo, InstalledPluginRecord, InstallPaths } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { pageLog } from "../../../lib/log";
import { Store } from "../../../lib/store";
import { VendorRefusal } from "../../../lib/vendor";
import { fetchCatalogue } from "../api/catalogue";
import { type CatalogueProduct, type LibraryEntry, mergeLibrary, withInstalled, withoutInstalled } from "./library";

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
  /** One line of red text above the tab view; a successful load or save clears it. */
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

type LibraryChange = (library: LibraryEntry[]) => LibraryEntry[];

export class LibraryStore extends Store<LibraryState> {
  /** For each load still running, the entry updates made since it started. */
  private readonly runningLoads = new Set<LibraryChange[]>();

  constructor(private readonly dependencies: LibraryDependencies) {
    super(initialState);
  }

  /**
   * Reads the catalogue, the installed manifest and the host facts, and replaces
   * the library. Only the catalogue can fail the load; the rest fall back. A
   * failed first load still shows what is installed, from the manifest alone; a
   * failed refresh keeps the library as it was.
   */
  async init(isRefresh = false): Promise<void> {
    if (isRefresh) this.update({ refreshing: true });
    pageLog(`init: start isRefresh=${isRefresh}`);
    // Installs and uninstalls that finish while this load runs, to be applied again to what it builds.
    const changesMeanwhile: LibraryChange[] = [];
    this.runningLoads.add(changesMeanwhile);
    try {
      const [machineId, platform, catalogue, manifest, installPaths] = await Promise.all([
        callCommand("get_machine_id").catch(fallbackMachineId),
        callCommand("get_current_platform").catch(() => DEFAULT_PLATFORM),
        fetchCatalogue(this.dependencies.authorizedFetch).then(
          (products) => ({ products }),
          (failure: unknown) => ({ failure }),
        ),
        callCommand("get_installed_manifest").catch((): InstalledPluginRecord[] => []),
        callCommand("get_default_install_paths").catch((): InstallPaths => ({ vst3: [], au: [] })),
      ]);
      const builtLibrary = (products: CatalogueProduct[]) =>
        changesMeanwhile.reduce((library, change) => change(library), mergeLibrary(products, manifest));
      const hostFacts = {
        machineId,
        platform,
        installPaths,
        settingsForm: { vst3Path: installPaths.vst3[0] ?? "", auPath: installPaths.au[0] ?? "" },
      };

      if ("failure" in catalogue) {
        const { failure } = catalogue;
        if (failure instanceof VendorRefusal && failure.status === 401) {
          this.dependencies.signOut();
          return;
        }
        pageLog(`init: catalogue failed: ${errorMessage(failure)}`, "warn");
        if (isRefresh) this.update({ pageError: LOAD_ERROR });
        else this.update({ ...hostFacts, library: builtLibrary([]), pageError: LOAD_ERROR });
        return;
      }

      pageLog(`init: loaded platform=${platform} products=${catalogue.products.length} manifest=${manifest.length}`);
      this.update({ ...hostFacts, library: builtLibrary(catalogue.products), pageError: "" });
      callCommand("get_manager_version").then((managerVersion) => this.update({ managerVersion }), ignore);
      callCommand("get_app_install_info").then((appInstallInfo) => this.update({ appInstallInfo }), ignore);
      if (!isRefresh) this.dependencies.onStartupLoad(platform);
    } finally {
      this.runningLoads.delete(changesMeanwhile);
      this.update({ loading: false, refreshing: false });
    }
  }

  /** After an install: every entry of the slug gets the new record. */
  applyInstalled(slug: string, record: InstalledPluginRecord): void {
    this.change((library) => withInstalled(library, slug, record));
  }

  /** After an uninstall: every entry of the slug loses its record. */
  applyUninstalled(slug: string): void {
    this.change((library) => withoutInstalled(library, slug));
  }

  private change(change: LibraryChange): void {
    for (const changesMeanwhile of this.runningLoads) changesMeanwhile.push(change);
    this.update({ library: change(this.getState().library) });
  }

  /** The user's typing in the settings form; the next load overwrites it. */
  editSettingsForm = (settingsForm: LibraryState["settingsForm"]): void => this.update({ settingsForm });

  /** The folders that apply after the user saved them; the save succeeded, so an earlier error line goes. */
  setInstallPaths = (installPaths: InstallPaths): void => this.update({ installPaths, pageError: "" });

  showPageError = (pageError: string): void => this.update({ pageError });
}

const ignore = () => {};
