/** A thin bar filled to `percent`, never past the end. */
export default function ProgressBar({ percent, className = "" }: { percent: number; className?: string }) {
  return (
    <div className={`overflow-hidden rounded-full bg-ta-raised ${className}`}>
      <div className="h-full bg-ta-teal transition-[width] duration-150" style={{ width: `${Math.min(percent, 100)}%` }} />
    </div>
  );
}
