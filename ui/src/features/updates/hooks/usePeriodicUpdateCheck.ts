import { useEffect } from "react";
import { UPDATE_CHECK_INTERVAL_MS, type UpdateStore } from "../model/updateStore";

/** Asks for a newer manager every ten minutes; a new platform string starts the count again. */
export function usePeriodicUpdateCheck(updates: UpdateStore, platform: string): void {
  useEffect(() => {
    const timer = setInterval(() => void updates.periodicCheck(platform), UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [updates, platform]);
}
