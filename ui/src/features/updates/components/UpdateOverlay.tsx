import ModalDialog from "../../../components/ui/ModalDialog";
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
