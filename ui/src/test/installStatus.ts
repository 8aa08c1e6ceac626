// A phase message of the native install as the page tests build them.
import type { InstallStatus } from "../lib/commandTable";

/** The phase with every count empty, and what `extra` fills in. */
export const installStatus = (phase: InstallStatus["phase"], extra: Partial<InstallStatus> = {}): InstallStatus => ({
  phase,
  seconds: null,
  entriesDone: null,
  entriesTotal: null,
  bytesDone: null,
  bytesTotal: null,
  bundle: null,
  ...extra,
});
