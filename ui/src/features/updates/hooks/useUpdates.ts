import { useEffect, useSyncExternalStore } from "react";
import { UPDATE_CHECK_INTERVAL_MS, type UpdateState, type UpdateStore } from "../model/updateStore";

export function useUpdateState(updates: UpdateStore): UpdateState {
  return useSyncExternalStore(updates.subscribe, updates.getState);
}

/** Asks for a newer manager every ten minutes; a new platform string starts the count again. */
export function usePeriodicUpdateCheck(updates: UpdateStore, platform: string): void {
  useEffect(() => {
    const timer = setInterval(() => void updates.periodicCheck(platform), UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [updates, platform]);
}
