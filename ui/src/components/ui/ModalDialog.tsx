import { type KeyboardEvent, type ReactNode, type RefObject, useEffect, useRef } from "react";
import { createPortal } from "react-dom";

interface ModalDialogProps {
  labelledBy: string;
  describedBy?: string;
  /** "alertdialog" for a question that must be answered before going on. */
  role?: "dialog" | "alertdialog";
  /** What Escape does; without it Escape does nothing while the dialog is shown. */
  onEscape?: () => void;
  /** Takes focus when the dialog opens; without it the dialog's card does. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** The card's width. */
  width?: string;
  children: ReactNode;
}

const FOCUSABLE = "button:not(:disabled), [href], input:not(:disabled), [tabindex]:not([tabindex='-1'])";

/**
 * Covers the window and holds focus while shown: focus moves into the card,
 * Tab goes round its controls only, and everything beside the dialog is inert.
 * Drawn at the end of the document, so nothing of the page it covers is left
 * usable. When it goes, focus returns to where it was.
 */
export default function ModalDialog(props: ModalDialogProps) {
  const { labelledBy, describedBy, role = "dialog", onEscape, initialFocus, width = "w-80", children } = props;
  const dialog = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const focusedBefore = document.activeElement;
    const behind = [...(dialog.current?.parentElement?.children ?? [])].filter(
      (element) => element !== dialog.current && !element.hasAttribute("inert"),
    );
    for (const element of behind) element.setAttribute("inert", "");
    (initialFocus?.current ?? card.current)?.focus();
    return () => {
      for (const element of behind) element.removeAttribute("inert");
      if (focusedBefore instanceof HTMLElement && focusedBefore.isConnected) focusedBefore.focus();
    };
  }, [initialFocus]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      // Handled here: the page behind (its banners) does not see it.
      event.preventDefault();
      event.stopPropagation();
      onEscape?.();
    } else if (event.key === "Tab") {
      const controls = [...(card.current?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? [])];
      const at = controls.indexOf(document.activeElement as HTMLElement);
      event.preventDefault();
      if (controls.length === 0) return;
      const step = event.shiftKey ? -1 : 1;
      const next = at === -1 ? (event.shiftKey ? controls.length - 1 : 0) : at + step;
      controls[(next + controls.length) % controls.length].focus();
    }
  };

  return createPortal(
    <div
      ref={dialog}
      role={role}
      aria-modal="true"
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      onKeyDown={onKeyDown}
      className="fixed inset-0 z-50 flex items-center justify-center bg-ta-base/95 backdrop-blur-sm"
    >
      <div
        ref={card}
        tabIndex={-1}
        className={`${width} max-w-[90vw] rounded-xl bg-ta-surface p-6 shadow-2xl outline-none`}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
