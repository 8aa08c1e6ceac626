import type { ManagerUpdateInfo } from "../../../lib/commands";
import { openExternal } from "../../../lib/openExternal";
import type { BannerInstall } from "../model/updateStore";
import DismissButton from "./DismissButton";
import ProgressBar from "./ProgressBar";

interface UpdateBannerProps {
  info: ManagerUpdateInfo;
  install: BannerInstall;
  onUpdateNow: () => void;
  onDismiss: () => void;
}

const button =
  "rounded-md border border-ta-teal-dk bg-ta-teal px-3 py-1.5 text-[10px] font-semibold tracking-[0.14em] text-white uppercase transition-colors enabled:hover:bg-ta-teal-dk disabled:opacity-60";

function updateNowLabel({ installing, percent, done }: BannerInstall): string {
  if (done) return "Restarting…";
  if (installing) return percent === null ? "Installing…" : `Installing ${Math.round(percent)}%`;
  return "Update Now";
}

/** Offers a newer manager: installed in place when the release allows it, else downloaded in the browser. */
export default function UpdateBanner({ info, install, onUpdateNow, onDismiss }: UpdateBannerProps) {
  return (
    <div className="mb-4 rounded-lg border border-ta-teal/40 bg-ta-teal/10 px-4 py-3">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <p className="text-[12px] font-semibold text-ta-teal">Download Manager v{info.version} is available</p>
          {info.releaseNotes && <p className="mt-0.5 text-[11px] text-ta-lo">{info.releaseNotes}</p>}
          {install.error && <p className="mt-0.5 text-[11px] text-red-600">{install.error}</p>}
          {install.done && <p className="mt-0.5 text-[11px] text-ta-teal">Update installed — the app will restart.</p>}
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {info.canAutoInstall ? (
            <button type="button" disabled={install.installing || install.done} onClick={onUpdateNow} className={button}>
              {updateNowLabel(install)}
            </button>
          ) : (
            <button type="button" onClick={() => void openExternal(info.downloadUrl)} className={button}>
              Download
            </button>
          )}
          <DismissButton onClick={onDismiss} />
        </div>
      </div>
      {install.installing && install.percent !== null && <ProgressBar percent={install.percent} className="mt-2.5 h-1" />}
    </div>
  );
}
