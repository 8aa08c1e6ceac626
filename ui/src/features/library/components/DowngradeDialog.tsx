import { useId, useRef } from "react";
import Button from "../../../components/ui/Button";
import ModalDialog from "../../../components/ui/ModalDialog";

interface DowngradeDialogProps {
  name: string;
  installed: string;
  offered: string;
  onConfirm: () => void;
  onCancel: () => void;
}

/** Asks before a release older than the installed one replaces it; Cancel has focus. */
export default function DowngradeDialog({ name, installed, offered, onConfirm, onCancel }: DowngradeDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  const id = useId();
  return (
    <ModalDialog
      role="alertdialog"
      labelledBy={`${id}-title`}
      describedBy={`${id}-body`}
      onEscape={onCancel}
      initialFocus={cancel}
      width="w-[28rem]"
    >
      <h2 id={`${id}-title`} className="font-display text-[14px] font-semibold text-ta-hi">
        Install the older version {offered} over {installed}?
      </h2>
      <p id={`${id}-body`} className="mt-2 text-[12px] text-ta-mid">
        {name} {installed} is replaced by {offered}, which may lack fixes made since. It is installed only if Tarnvale
        Audio signed it.
      </p>
      <div className="mt-5 flex justify-end gap-2">
        <Button ref={cancel} look="cardQuiet" onClick={onCancel}>
          Cancel
        </Button>
        <Button look="card" onClick={onConfirm}>
          Install Older Version
        </Button>
      </div>
    </ModalDialog>
  );
}
