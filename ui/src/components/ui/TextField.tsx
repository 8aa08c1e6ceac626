import type { InputHTMLAttributes, ReactNode } from "react";

/** The small caption of a field or of a panel. */
export const captionLook = "text-[10px] font-semibold tracking-[0.2em] text-ta-lo uppercase";

/** The look of every text input, text area and menu. */
export const fieldLook =
  "w-full rounded-md border border-ta-border bg-ta-raised px-3 py-2 text-[14px] text-ta-hi shadow-field outline-none placeholder:text-ta-dim focus:border-ta-field-focus";

/** A control with its caption above it; the caption names the control. */
export function LabeledField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label>
      <span className={`mb-1.5 block ${captionLook}`}>{label}</span>
      {children}
    </label>
  );
}

/** A text input with its caption. */
export default function TextField({ label, ...attributes }: InputHTMLAttributes<HTMLInputElement> & { label: string }) {
  return (
    <LabeledField label={label}>
      <input {...attributes} className={fieldLook} />
    </LabeledField>
  );
}
