import type { LocationWarning } from "../model/locationWarning";
import DismissButton from "./DismissButton";

export default function LocationWarningBanner({ warning, onDismiss }: { warning: LocationWarning; onDismiss: () => void }) {
  return (
    <div className="mb-4 flex items-start gap-3 rounded-lg border border-amber-500/40 bg-amber-500/10 px-4 py-3">
      <div className="min-w-0 flex-1">
        <p className="text-[12px] font-semibold text-amber-700">{warning.title}</p>
        <p className="mt-0.5 text-[11px] text-ta-lo">{warning.text}</p>
      </div>
      <DismissButton onClick={onDismiss} />
    </div>
  );
}
