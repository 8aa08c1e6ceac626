// The stores of one sign-in and how they feed one another: the library load
// hands each view the host facts it shows, and its first success starts the
// update decision; Verify All checks plug-ins by the library's slug rule, and
// its summary goes with a support message.
import { baseSlug } from "../features/library/model/library";
import { LibraryStore } from "../features/library/model/libraryStore";
import { SettingsStore } from "../features/settings/model/settingsStore";
import { VerifyAllStore } from "../features/settings/model/verifyAll";
import { SupportStore } from "../features/support/model/supportStore";
import { UpdateStore } from "../features/updates/model/updateStore";
import type { TokenSession } from "../lib/session";

export interface SignedInStores {
  library: LibraryStore;
  settings: SettingsStore;
  support: SupportStore;
  updates: UpdateStore;
  verifyAll: VerifyAllStore;
}

interface SignedInWiring {
  session: TokenSession;
  onSignOut: () => void;
  /** Puts a text in the page's error line; an empty one clears it. */
  showError: (message: string) => void;
}

export function createSignedInStores({ session, onSignOut, showError }: SignedInWiring): SignedInStores {
  const settings = new SettingsStore();
  const support = new SupportStore();
  const updates = new UpdateStore();
  const verifyAll = new VerifyAllStore({ pluginSlugOf: baseSlug, showError });
  const library = new LibraryStore({
    authorizedFetch: (path) => session.authorizedFetch(path),
    // A load that outlives its sign-in must neither sign a later one out nor start an update.
    signOut: session.whileActive(onSignOut),
    onHostFacts: ({ machineId, installPaths }) => {
      support.setMachineId(machineId);
      settings.resetToFolders(installPaths);
    },
    showError,
    onLoaded: () => {
      void support.readManagerVersion();
      void updates.readAppInstallInfo();
    },
    onStartupLoad: session.whileActive((platform: string) => void updates.checkAndMaybeAutoUpdate(platform)),
  });
  return { library, settings, support, updates, verifyAll };
}
