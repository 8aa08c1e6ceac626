import { type InputHTMLAttributes, useId } from "react";

interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "className"> {
  label: string;
  /** A line under the label saying what the choice does; read out as the box's description. */
  hint?: string;
}

/** A checkbox with its label beside it. */
export default function Checkbox({ label, hint, ...attributes }: CheckboxProps) {
  const hintId = useId();
  return (
    <div>
      <label className="flex items-center gap-2.5 text-[13px] text-ta-mid">
        <input
          {...attributes}
          type="checkbox"
          aria-describedby={hint ? hintId : undefined}
          className="h-4 w-4 shrink-0 accent-ta-teal-dk disabled:opacity-50"
        />
        {label}
      </label>
      {hint && (
        <p id={hintId} className="mt-0.5 pl-[26px] text-[11px] text-ta-dim">
          {hint}
        </p>
      )}
    </div>
  );
}
