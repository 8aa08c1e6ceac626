// The library and its load, in a store so the load is tested without rendering.
// The load also reads host facts that other views show; it hands them on.
import { callCommand } from "../../../lib/commands";
import type { InstalledPluginRecord, InstallPaths } from "../../../lib/commandTable";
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
  /** The platform string the native side reports; the other views take it from here too. */
  platform: string;
}

/** What a load reads from the host for the other views. */
export interface HostFacts {
  machineId: string;
  /** The plug-in folders in use. */
  installPaths: InstallPaths;
}

export interface LibraryDependencies {
  /** A GET to the vendor service that refreshes the tokens once on a 401. */
  authorizedFetch(path: string): Promise<Response>;
  /** Called when the service still refuses the tokens after a refresh. */
  signOut(): void;
  /** Called with the host facts of every load that replaces the library: each success, and a failed first load. */
  onHostFacts(facts: HostFacts): void;
  /** Puts a text in the page's error line: the load error when a load fails; an empty one, clearing it, when it succeeds. */
  showError(message: string): void;
  /** Called after every load that succeeded, refreshes included. */
  onLoaded(): void;
  /** Called once the load at creation has succeeded, with the platform string; never after a refresh. */
  onStartupLoad(platform: string): void;
}

const initialState: LibraryState = {
  library: [],
  loading: true,
  refreshing: false,
  platform: DEFAULT_PLATFORM,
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
      const hostFacts = { machineId, installPaths };

      if ("failure" in catalogue) {
        const { failure } = catalogue;
        if (failure instanceof VendorRefusal && failure.status === 401) {
          this.dependencies.signOut();
          return;
        }
        pageLog(`init: catalogue failed: ${errorMessage(failure)}`, "warn");
        if (!isRefresh) {
          this.dependencies.onHostFacts(hostFacts);
          this.update({ platform, library: builtLibrary([]) });
        }
        this.dependencies.showError(LOAD_ERROR);
        return;
      }

      pageLog(`init: loaded platform=${platform} products=${catalogue.products.length} manifest=${manifest.length}`);
      this.dependencies.onHostFacts(hostFacts);
      this.update({ platform, library: builtLibrary(catalogue.products) });
      this.dependencies.showError("");
      this.dependencies.onLoaded();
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
}
