import { useEffect, useState } from "react";
import { useStore } from "../../../lib/store";
import type { LibraryStore } from "../model/libraryStore";
import { PausedInstalls } from "../model/pausedInstalls";

/** The downloads kept paused, read again each time a load of the library ends. */
export function usePausedInstalls(library: LibraryStore): PausedInstalls {
  const [paused] = useState(() => new PausedInstalls());
  const { loading, refreshing } = useStore(library);
  const loaded = !loading && !refreshing;
  useEffect(() => {
    if (loaded) void paused.read();
  }, [loaded, paused]);
  return paused;
}
