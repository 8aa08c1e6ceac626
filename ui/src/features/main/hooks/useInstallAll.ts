import { useState, useSyncExternalStore } from "react";
import type { TokenSession } from "../../../lib/session";
import { InstallAll } from "../model/installAll";
import { runInstallChain } from "../model/installChain";
import type { LibraryStore } from "../model/libraryStore";

const ignore = () => {};

/** "Install All" for the main view: each install uses the tokens and platform held when it starts. */
export function useInstallAll(library: LibraryStore, session: TokenSession) {
  const [installAll] = useState(
    () =>
      new InstallAll({
        // The cards show no progress of these installs.
        install: (entry) =>
          runInstallChain({
            entry,
            auth: session.current(),
            platform: library.getState().platform,
            onStatus: ignore,
            onPercent: ignore,
          }),
        onInstalled: (slug, record) => library.applyInstalled(slug, record),
      }),
  );
  const state = useSyncExternalStore(installAll.subscribe, installAll.getState);
  return { ...state, run: installAll.run.bind(installAll) };
}
