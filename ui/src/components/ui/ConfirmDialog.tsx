import { useId, useRef, type ReactNode } from "react";
import Button, { type ButtonLook } from "./Button";
import ModalDialog from "./ModalDialog";

interface ConfirmDialogProps {
  title: string;
  children: ReactNode;
  confirmLabel: string;
  confirmLook: ButtonLook;
  onConfirm: () => void;
  onCancel: () => void;
}

/** A question before something that cannot be taken back: Cancel has focus, and Escape is Cancel. */
export default function ConfirmDialog({
  title,
  children,
  confirmLabel,
  confirmLook,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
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
        {title}
      </h2>
      <div id={`${id}-body`} className="mt-2 text-[12px] text-ta-mid">
        {children}
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Button ref={cancel} look="cardQuiet" onClick={onCancel}>
          Cancel
        </Button>
        <Button look={confirmLook} onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </div>
    </ModalDialog>
  );
}
