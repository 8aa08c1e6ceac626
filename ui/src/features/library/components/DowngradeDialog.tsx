import ConfirmDialog from "../../../components/ui/ConfirmDialog";

interface DowngradeDialogProps {
  name: string;
  installed: string;
  offered: string;
  onConfirm: () => void;
  onCancel: () => void;
}

/** Asks before a release older than the installed one replaces it; Cancel has focus. */
export default function DowngradeDialog({ name, installed, offered, onConfirm, onCancel }: DowngradeDialogProps) {
  return (
    <ConfirmDialog
      title={`Install the older version ${offered} over ${installed}?`}
      confirmLabel="Install Older Version"
      confirmLook="card"
      onConfirm={onConfirm}
      onCancel={onCancel}
    >
      <p>
        {name} {installed} is replaced by {offered}, which may lack fixes made since. It is installed only if Tarnvale
        Audio signed it.
      </p>
    </ConfirmDialog>
  );
}
