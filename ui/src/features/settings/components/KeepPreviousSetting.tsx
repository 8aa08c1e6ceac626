import { useEffect, useState } from "react";
import Checkbox from "../../../components/ui/Checkbox";
import { callCommand } from "../../../lib/commands";
import { errorMessage } from "../../../lib/errors";
import { pageLog } from "../../../lib/log";

/**
 * Whether an update keeps the version it replaces. The box stays disabled until
 * the setting is read; a change is saved at once, and a refused one is undone
 * and shown in the page's error line.
 */
export default function KeepPreviousSetting({ onError }: { onError: (message: string) => void }) {
  // Null until read.
  const [keep, setKeep] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let current = true;
    callCommand("get_keep_previous_version").then(
      (read) => current && setKeep(read),
      (failure: unknown) => pageLog(`keep previous version: ${errorMessage(failure)}`, "warn"),
    );
    return () => {
      current = false;
    };
  }, []);

  async function save(next: boolean) {
    setSaving(true);
    setKeep(next);
    try {
      await callCommand("set_keep_previous_version", { keep: next });
      onError("");
    } catch (failure) {
      setKeep(!next);
      onError(`Failed to save the setting: ${errorMessage(failure)}`);
    }
    setSaving(false);
  }

  return (
    <Checkbox
      label="Keep the previous version of each plug-in"
      hint="After an update, the version it replaced stays on disk so you can go back to it."
      // Shows the default while the setting is read.
      checked={keep ?? true}
      disabled={keep === null || saving}
      onChange={(event) => void save(event.target.checked)}
    />
  );
}
