export default function DismissButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label="Dismiss"
      onClick={onClick}
      className="rounded px-1.5 text-[12px] leading-5 text-ta-lo transition-colors hover:text-ta-hi"
    >
      ✕
    </button>
  );
}
