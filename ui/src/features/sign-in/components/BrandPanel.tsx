// The dark brand column on the left of the sign-in view.
export default function BrandPanel() {
  return (
    <aside className="flex w-64 shrink-0 flex-col items-center justify-center bg-ta-header">
      <p className="font-display text-[11px] font-bold tracking-[0.3em] text-white/90 uppercase">Tarnvale</p>
      <p className="font-display text-[11px] font-bold tracking-[0.3em] text-ta-teal uppercase">Audio</p>
      <div className="my-3 h-px w-10 bg-white/20" />
      <p className="text-[9px] tracking-[0.25em] text-ta-on-dark-caption uppercase">Download Manager</p>
      <p className="mt-16 text-center text-[10px] leading-relaxed text-ta-on-dark-tagline">
        Your plugin library,
        <br />
        one place.
      </p>
    </aside>
  );
}
