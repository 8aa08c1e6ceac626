// The Settings view's state, kept for the whole sign-in so it outlives a tab switch.
import type { InstallPaths } from "../../../lib/commandTable";
import { Store } from "../../../lib/store";
import type { FolderFields } from "./installLocations";

export interface SettingsState {
  /** The plug-in folders in use, as the native side last reported them. */
  installPaths: InstallPaths;
  /** The form's folder fields as typed; every library load resets them to the folders in use. */
  form: FolderFields;
  /** "Saved ✓" shows while this is set. */
  saved: boolean;
}

export class SettingsStore extends Store<SettingsState> {
  constructor() {
    super({ installPaths: { vst3: [], au: [] }, form: { vst3Path: "", auPath: "" }, saved: false });
  }

  /** The folders a library load found in use: they apply, and the form starts again from them. */
  resetToFolders = (installPaths: InstallPaths): void =>
    this.update({ installPaths, form: { vst3Path: installPaths.vst3[0] ?? "", auPath: installPaths.au[0] ?? "" } });

  /** The user's typing; the next load overwrites it. */
  editForm = (form: FolderFields): void => this.update({ form });

  /** The folders that apply after a save; the form keeps what the user typed. */
  setInstallPaths = (installPaths: InstallPaths): void => this.update({ installPaths });

  setSaved = (saved: boolean): void => this.update({ saved });
}
