// Calls the native commands the page may call. Their argument and result shapes,
// and the records they answer, are generated from the native registry
// (commandTable.ts).
import { invoke } from "./bridge";
import type { CommandTable } from "./commandTable";

type NoArgs = Record<string, never>;

export type CommandName = keyof CommandTable;
type ArgsOf<K extends CommandName> = CommandTable[K]["args"];

/**
 * Calls a native command with its arguments unchanged. Resolves with the
 * command's result; rejects with its error string, which the page shows as is.
 */
export function callCommand<K extends CommandName>(
  name: K,
  ...args: ArgsOf<K> extends NoArgs ? [] : [ArgsOf<K>]
): Promise<CommandTable[K]["result"]> {
  return invoke(name, args[0] ?? {});
}
