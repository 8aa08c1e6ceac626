import { type KeyboardEvent, type ReactNode, useEffect, useRef } from "react";
import ProgressBar from "../../../components/ui/ProgressBar";
import { useStore } from "../../../lib/store";
import type { UpdateStore } from "../model/updateStore";

/**
 * Covers the whole window while the manager replaces itself; it has no button
 * and ends with the restart, or with a failure that falls back to the banner.
 */
export default function UpdateOverlay({ updates }: { updates: UpdateStore }) {
  const { overlay } = useStore(updates);
  if (!overlay) return null;
  const { version, percent } = overlay;
  return (
    <ModalDialog labelledBy="update-overlay-title">
      <h2 id="update-overlay-title" className="font-display text-[14px] font-semibold text-ta-hi">
        Updating Download Manager
      </h2>
      <p className="mt-1 text-[12px] text-ta-lo">Installing v{version}. The app will restart automatically.</p>
      <ProgressBar percent={percent ?? 0} label="Manager update progress" className="mt-4 h-1.5 bg-ta-raised" />
      <p className="mt-2 text-[11px] text-ta-lo tabular-nums">
        {percent === null ? "Preparing…" : `${Math.round(percent)}%`}
      </p>
    </ModalDialog>
  );
}

/**
 * Holds focus while shown: focus moves into the card, Tab stays there (it has
 * nothing else to reach), and everything beside the dialog is inert. When it
 * goes, focus returns to where it was.
 */
function ModalDialog({ labelledBy, children }: { labelledBy: string; children: ReactNode }) {
  const dialog = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const focusedBefore = document.activeElement;
    const behind = [...(dialog.current?.parentElement?.children ?? [])].filter(
      (element) => element !== dialog.current && !element.hasAttribute("inert"),
    );
    for (const element of behind) element.setAttribute("inert", "");
    card.current?.focus();
    return () => {
      for (const element of behind) element.removeAttribute("inert");
      if (focusedBefore instanceof HTMLElement && focusedBefore.isConnected) focusedBefore.focus();
    };
  }, []);
  const keepFocus = (event: KeyboardEvent) => {
    if (event.key === "Tab") event.preventDefault();
  };
  return (
    <div
      ref={dialog}
      role="dialog"
      aria-modal="true"
      aria-labelledby={labelledBy}
      onKeyDown={keepFocus}
      className="fixed inset-0 z-50 flex items-center justify-center bg-ta-base/95 backdrop-blur-sm"
    >
      <div ref={card} tabIndex={-1} className="w-80 rounded-xl bg-ta-surface p-6 shadow-2xl outline-none">
        {children}
      </div>
    </div>
  );
}
