import { useEffect, useState } from "react";
import { useSignedIn } from "../../../lib/signedIn";
import { useStore } from "../../../lib/store";
import { stopInstall } from "../model/cardActions";
import { InstallAll } from "../model/installAll";
import { runInstallChain } from "../model/installChain";
import type { LibraryStore } from "../model/libraryStore";
import type { PausedInstalls } from "../model/pausedInstalls";
import { spaceWarning } from "../model/space";

/**
 * "Install All" over the library: each install uses the tokens and platform
 * held when it starts. The run ends with the component (sign-out).
 */
export function useInstallAll(library: LibraryStore, paused: PausedInstalls) {
  const { session } = useSignedIn();
  const [installAll] = useState(
    () =>
      new InstallAll({
        install: (entry, progress, signal) =>
          runInstallChain({ entry, session, platform: library.getState().platform, ...progress, signal }),
        onInstalled: (slug, record) => library.applyInstalled(slug, record),
        cancel: (slug) => stopInstall(slug, "cancel"),
        spaceWarning: (entries) => spaceWarning(entries, library.getState().platform),
        onEntryEnded: () => void paused.read(),
      }),
  );
  useEffect(() => () => installAll.stop(), [installAll]);
  const state = useStore(installAll);
  return {
    ...state,
    request: installAll.request.bind(installAll),
    confirm: installAll.confirm,
    dismiss: installAll.dismiss,
    cancelAll: installAll.cancelAll,
    forget: installAll.forget,
  };
}
