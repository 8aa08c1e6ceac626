import { useEffect, useState } from "react";
import type { LibraryStore } from "../model/libraryStore";
import { InstalledChecks } from "../model/installedChecks";

/** The background checks of the installed plug-ins, following every new record of the library. */
export function useInstalledChecks(library: LibraryStore): InstalledChecks {
  const [checks] = useState(() => new InstalledChecks());
  useEffect(() => {
    const follow = () => checks.follow(library.getState().library);
    follow();
    return library.subscribe(follow);
  }, [library, checks]);
  return checks;
}
