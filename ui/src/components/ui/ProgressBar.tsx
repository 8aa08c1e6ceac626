interface ProgressBarProps {
  percent: number;
  /** What is progressing, read out by screen readers ("Drift Delay download progress"). */
  label: string;
  /** Size, spacing and the colour of the track. */
  className: string;
}

/** A thin bar filled to `percent`, never past either end. */
export default function ProgressBar({ percent, label, className }: ProgressBarProps) {
  const shown = Math.min(Math.max(percent, 0), 100);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(shown)}
      className={`overflow-hidden rounded-full ${className}`}
    >
      <div className="h-full bg-ta-bar transition-[width] duration-150 ease-out" style={{ width: `${shown}%` }} />
    </div>
  );
}
