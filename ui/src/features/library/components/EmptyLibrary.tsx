export default function EmptyLibrary({ onBrowse }: { onBrowse: () => void }) {
  return (
    <div className="py-16 text-center">
      <p className="text-[13px] text-ta-mid">No plugins in your library yet.</p>
      <button type="button" onClick={onBrowse} className="mt-2 text-[13px] text-ta-teal-dk hover:underline">
        Browse available plugins →
      </button>
    </div>
  );
}
