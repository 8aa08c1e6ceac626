import type { HTMLAttributes } from "react";

interface ProgressBarProps extends HTMLAttributes<HTMLDivElement> {
  percent: number;
  /** Size, spacing and the colour of the track. */
  className: string;
}

/** A thin bar filled to `percent`, never past either end. */
export default function ProgressBar({ percent, className, ...attributes }: ProgressBarProps) {
  return (
    <div {...attributes} className={`overflow-hidden rounded-full ${className}`}>
      <div
        className="h-full bg-ta-teal transition-[width] duration-150 ease-out"
        style={{ width: `${Math.min(Math.max(percent, 0), 100)}%` }}
      />
    </div>
  );
}
