import ConfirmDialog from "../../../components/ui/ConfirmDialog";
import { useUninstallPreview } from "../hooks/useUninstallPreview";
import { freedSize, removedItems } from "../model/uninstallPreview";

interface UninstallDialogProps {
  name: string;
  /** The base slug whose files are listed. */
  slug: string;
  /** The version kept from before the last update, named in the list. */
  previousVersion?: string;
  onConfirm: () => void;
  onCancel: () => void;
}

/** Asks before an uninstall, listing what it removes and the space it frees; Cancel has focus. */
export default function UninstallDialog({ name, slug, previousVersion, onConfirm, onCancel }: UninstallDialogProps) {
  const read = useUninstallPreview(slug);
  let body;
  if (read === null) body = <p>Looking for its files…</p>;
  else if ("error" in read) body = <p className="selectable text-red-700">Could not list its files: {read.error}</p>;
  else {
    const items = removedItems(read.preview, previousVersion);
    body = items.length ? (
      <>
        <p>This removes:</p>
        <ul className="mt-2 flex flex-col gap-1.5">
          {items.map(({ what, path, size }) => (
            <li key={path} className="flex items-baseline gap-3">
              <span className="min-w-0 flex-1">
                <span className="block text-ta-hi">{what}</span>
                <span className="selectable block truncate font-mono text-[10px] text-ta-lo" title={path}>
                  {path}
                </span>
              </span>
              <span className="shrink-0 tabular-nums">{size}</span>
            </li>
          ))}
        </ul>
        <p className="mt-2 text-ta-hi">{freedSize(read.preview)} in all</p>
      </>
    ) : (
      <p>None of its files were found; only its record is removed.</p>
    );
  }

  return (
    <ConfirmDialog
      title={`Uninstall ${name}?`}
      confirmLabel="Uninstall"
      confirmLook="cardDanger"
      onConfirm={onConfirm}
      onCancel={onCancel}
    >
      {body}
    </ConfirmDialog>
  );
}
