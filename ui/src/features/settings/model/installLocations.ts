// The plug-in folders the user may choose, the defaults they fall back to, and
// storing the choice.
import { callCommand } from "../../../lib/commands";
import type { InstallPaths } from "../../../lib/commandTable";
import { errorMessage } from "../../../lib/errors";
import { isMacPlatform } from "../../../lib/platform";

/** The two folder fields as typed; an empty one means the default folder. */
export interface FolderFields {
  vst3Path: string;
  auPath: string;
}

export interface DefaultFolders {
  vst3: string;
  /** Null where there are no Audio Units. */
  au: string | null;
}

export function defaultFolders(platform: string): DefaultFolders {
  return isMacPlatform(platform)
    ? { vst3: "~/Library/Audio/Plug-Ins/VST3", au: "~/Library/Audio/Plug-Ins/Components" }
    : { vst3: "C:\\Program Files\\Common Files\\VST3", au: null };
}

export type SaveOutcome = { ok: true; installPaths: InstallPaths } | { ok: false; error: string };

/**
 * Stores the fields as typed (an empty one as no custom folder, so the default
 * applies again), then reads back the folders that now apply.
 */
export async function saveFolders({ vst3Path, auPath }: FolderFields): Promise<SaveOutcome> {
  try {
    await callCommand("set_custom_install_paths", { vst3Path: vst3Path || null, auPath: auPath || null });
  } catch (error) {
    return { ok: false, error: `Failed to save paths: ${errorMessage(error)}` };
  }
  const installPaths = await callCommand("get_default_install_paths").catch((): InstallPaths => ({ vst3: [], au: [] }));
  return { ok: true, installPaths };
}
