import { type FormEvent, useState } from "react";
import Button from "../../../components/ui/Button";
import { captionLook, fieldLook } from "../../../components/ui/TextField";
import type { InstallPaths } from "../../../lib/commandTable";
import { compatibleDaws } from "../model/compatibleDaws";
import { defaultFolders, type FolderFields, saveFolders } from "../model/installLocations";
import type { VerifyAllStore } from "../model/verifyAll";
import DiskUsePanel from "./DiskUsePanel";
import KeepPreviousSetting from "./KeepPreviousSetting";
import VerifyAllPanel from "./VerifyAllPanel";

export const SAVED_MARK_MS = 2500;

interface SettingsViewProps {
  platform: string;
  /** The folder fields; the settings store holds them, and every library load refills them. */
  fields: FolderFields;
  onFieldsChange: (fields: FolderFields) => void;
  /** "Saved ✓" shows while this is set; the settings store holds it so it outlives a tab switch. */
  saved: boolean;
  onSavedChange: (saved: boolean) => void;
  /** Called with the folders that apply after a save. */
  onFoldersChange: (installPaths: InstallPaths) => void;
  /** Shows a failure in the page's error line; an empty text clears it. */
  onError: (message: string) => void;
  /** Verify All's run, kept for the whole sign-in. */
  verifyAll: VerifyAllStore;
}

const heading = "text-[10px] font-semibold tracking-[0.2em] text-ta-teal-dk uppercase";

function FolderField({
  id,
  label,
  defaultFolder,
  value,
  onChange,
}: {
  id: string;
  label: string;
  defaultFolder: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <div>
      <label htmlFor={id} className={`block ${captionLook}`}>
        {label}
      </label>
      <p className="selectable mt-0.5 text-[10px] text-ta-dim">Default: {defaultFolder}</p>
      <input
        id={id}
        type="text"
        spellCheck={false}
        placeholder={defaultFolder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className={`mt-1.5 ${fieldLook} font-mono`}
      />
    </div>
  );
}

/**
 * Where plug-ins are installed, which audio hosts load which format, how the
 * installed plug-ins are kept and checked, and what the manager's own copies take.
 */
export default function SettingsView(props: SettingsViewProps) {
  const { platform, fields, onFieldsChange, saved, onSavedChange, onFoldersChange, onError, verifyAll } = props;
  const defaults = defaultFolders(platform);
  const [saving, setSaving] = useState(false);

  async function save(event: FormEvent) {
    event.preventDefault();
    if (saving) return;
    setSaving(true);
    const outcome = await saveFolders(fields);
    setSaving(false);
    if (!outcome.ok) {
      onError(outcome.error);
      return;
    }
    onFoldersChange(outcome.installPaths);
    onSavedChange(true);
    // Each save clears the mark on its own schedule, so a quick second save ends with the first one's.
    setTimeout(() => onSavedChange(false), SAVED_MARK_MS);
  }

  return (
    <div className="max-w-lg">
      <h2 className={heading}>Install Locations</h2>
      <p className="mt-2 text-[14px] text-ta-mid">
        Plugins are installed here. Most DAWs scan the default system paths automatically. Leave blank to use the
        default.
      </p>

      <form onSubmit={save} className="mt-5 flex flex-col gap-4">
        <FolderField
          id="settings-vst3-path"
          label="VST3 Location"
          defaultFolder={defaults.vst3}
          value={fields.vst3Path}
          onChange={(vst3Path) => onFieldsChange({ ...fields, vst3Path })}
        />
        {defaults.au !== null && (
          <FolderField
            id="settings-au-path"
            label="Audio Unit (AU) Location"
            defaultFolder={defaults.au}
            value={fields.auPath}
            onChange={(auPath) => onFieldsChange({ ...fields, auPath })}
          />
        )}
        <div className="flex items-center gap-3">
          <Button type="submit" look="primary" disabled={saving}>
            {saving ? "Saving…" : "Save Paths"}
          </Button>
          <span role="status" className="text-[11px] text-ta-teal-dk">
            {saved && "Saved ✓"}
          </span>
        </div>
      </form>

      <section className="mt-8 rounded-lg border border-ta-border bg-ta-surface px-4 py-3">
        <h3 className={`block ${captionLook}`}>Compatible DAWs</h3>
        <ul className="mt-2 divide-y divide-ta-border">
          {compatibleDaws(platform).map(({ host, formats }) => (
            <li key={host} className="flex items-baseline justify-between py-2">
              <span className="text-[12px] text-ta-mid">{host}</span>
              <span className="text-[10px] text-ta-lo">{formats}</span>
            </li>
          ))}
        </ul>
      </section>

      <section
        aria-labelledby="installed-plugins-heading"
        className="mt-8 flex flex-col gap-4 rounded-lg border border-ta-border bg-ta-surface px-4 py-3"
      >
        <h3 id="installed-plugins-heading" className={`block ${captionLook}`}>
          Installed Plug-ins
        </h3>
        <KeepPreviousSetting onError={onError} />
        <VerifyAllPanel verifyAll={verifyAll} />
      </section>
      <DiskUsePanel onError={onError} />
    </div>
  );
}
