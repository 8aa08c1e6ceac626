import { useEffect, useState } from "react";
import { useSignedIn } from "../../../lib/signedIn";
import { useStore } from "../../../lib/store";
import { InstallAll } from "../model/installAll";
import { runInstallChain } from "../model/installChain";
import type { LibraryStore } from "../model/libraryStore";

/**
 * "Install All" over the library: each install uses the tokens and platform
 * held when it starts. The run ends with the component (sign-out).
 */
export function useInstallAll(library: LibraryStore) {
  const { session } = useSignedIn();
  const [installAll] = useState(
    () =>
      new InstallAll({
        install: (entry, { onStatus, onPercent }) =>
          runInstallChain({ entry, session, platform: library.getState().platform, onStatus, onPercent }),
        onInstalled: (slug, record) => library.applyInstalled(slug, record),
      }),
  );
  useEffect(() => () => installAll.stop(), [installAll]);
  const state = useStore(installAll);
  return { ...state, run: installAll.run.bind(installAll), forget: installAll.forget };
}
