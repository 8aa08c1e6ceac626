import { useState } from "react";
import { useSignedIn } from "../../../lib/signedIn";
import { useStore } from "../../../lib/store";
import { InstallAll } from "../model/installAll";
import { runInstallChain } from "../model/installChain";
import type { LibraryStore } from "../model/libraryStore";

const ignore = () => {};

/** "Install All" over the library: each install uses the session's tokens and the platform held when it starts. */
export function useInstallAll(library: LibraryStore) {
  const { session } = useSignedIn();
  const [installAll] = useState(
    () =>
      new InstallAll({
        // The cards show no progress of these installs.
        install: (entry) =>
          runInstallChain({
            entry,
            session,
            platform: library.getState().platform,
            onStatus: ignore,
            onPercent: ignore,
          }),
        onInstalled: (slug, record) => library.applyInstalled(slug, record),
      }),
  );
  const state = useStore(installAll);
  return { ...state, run: installAll.run.bind(installAll) };
}
